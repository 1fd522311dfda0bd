// Running out of memory inside a route: the reply is the route's own Hebrew message, never the
// library's English text, and the same request succeeds once memory is there again. The test
// binary's operator new fails, on the test's thread, every allocation above a ceiling the test
// sets, as an address-space limit would (the sanitizers of the test build allow no real one).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "server/api_docs.hpp"
#include "server/api_store.hpp"
#include "server/frame.hpp"
#include "shell/identity.hpp"
#include "shell/token.hpp"

namespace {

thread_local std::size_t allocationCeiling = std::numeric_limits<std::size_t>::max();

// Fails every allocation above the ceiling on this thread for its lifetime.
class CeilingScope {
 public:
  explicit CeilingScope(std::size_t bytes) { allocationCeiling = bytes; }
  ~CeilingScope() { allocationCeiling = std::numeric_limits<std::size_t>::max(); }
};

}  // namespace

void* operator new(std::size_t size) {
  if (size > allocationCeiling) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace kavelin {
namespace {

namespace fs = std::filesystem;

class MemoryBody : public http::BodySource {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t read(char* dst, std::size_t size) override {
    std::size_t n = std::min(size, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, dst);
    at_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::optional<std::uint64_t> declaredLength() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// A scratch home, and a PATH without programs: nothing is opened or printed for real.
class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("kavelin-oom-" + std::to_string(stamp));
    fs::create_directories(root_ / "bin");
    for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* v = ::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The body is made before the call, outside any ceiling.
http::Reply call(const Operation& operation, MemoryBody& source) {
  http::Request req;
  req.method = "POST";
  req.path = "/api";
  req.headers.push_back({"Host", listenAddress()});
  req.headers.push_back({"X-Token", pageToken()});
  req.body = &source;
  // Through the program's one entry, whose catch-all would give any exception a reply too.
  return entry(apiRoute(operation))(req);
}

TEST_F(OutOfMemory, EachRouteGivesItsOwnMessageAndTheNextRequestSucceeds) {
  // Two megabytes of text in each body; allocations above one megabyte fail.
  const std::string text(2 << 20, 'a');
  const std::string notSaved = R"({"error":"השמירה לא הצליחה"})"
                               "\n";
  const std::string printFailed =
      R"({"error":"שמירת ה-PDF לא הצליחה. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft Print to PDF\"."})"
      "\n";
  struct Case {
    const char* route;
    Operation operation;
    std::string body;
    std::string whenOutOfMemory;
    int afterwards;  // the status once memory is there again
  };
  const Case cases[] = {
      {"/api/docx", saveDocx,
       R"({"name":"a","doc":{"blocks":[{"t":"p","runs":[{"text":")" + text + "\"}]}]}}",
       R"({"error":"שמירת קובץ ה-Word לא הצליחה"})"
       "\n",
       200},
      {"/api/csv", saveCSV, R"({"name":"a","text":")" + text + "\"}", notSaved, 200},
      {"/api/backupfile", exportWorkFile, R"({"name":"a","data":")" + text + "\"}", notSaved, 200},
      {"/api/data", saveData, "\"" + text + "\"", notSaved, 200},
      {"/api/draft", saveDraft, "\"" + text + "\"", notSaved, 200},
      {"/api/backupread", readBackup, R"({"day":")" + text + "\"}",
       R"({"error":"לא נמצא"})"
       "\n",
       400},
      {"/api/print", openPrintWindow, R"({"data":")" + text + "\"}", printFailed, 200},
      // Without a browser the export answers as it does on a machine without Edge.
      {"/api/pdf", savePDF, R"({"name":"a","data":")" + text + "\"}", printFailed, 400},
  };
  for (const auto& c : cases) {
    MemoryBody first(c.body);
    {
      CeilingScope ceiling(1 << 20);
      http::Reply reply = call(c.operation, first);
      EXPECT_EQ(reply.status, 400) << c.route;
      EXPECT_EQ(reply.body, c.whenOutOfMemory) << c.route;
    }
    MemoryBody second(c.body);
    http::Reply again = call(c.operation, second);
    EXPECT_EQ(again.status, c.afterwards) << c.route << ": " << again.body;
    EXPECT_EQ(again.body.find("bad_alloc"), std::string::npos) << c.route;
  }
}

}  // namespace
}  // namespace kavelin
