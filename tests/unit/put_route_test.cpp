// The copy route inside its frame, without sockets: bodies that stream without a declared
// length (as a chunked upload does) meet the frame's limit only while they are read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "server/api_put.hpp"
#include "server/frame.hpp"
#include "shell/token.hpp"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

// Bytes from memory, with no declared length; fails once `failAt` bytes have been given.
class MemoryBody : public http::BodySource {
 public:
  MemoryBody(std::string bytes, std::optional<std::size_t> failAt)
      : bytes_(std::move(bytes)), failAt_(failAt) {}

  std::int64_t read(char* dst, std::size_t size) override {
    if (failAt_ && at_ >= *failAt_) return -1;
    std::size_t n = std::min(size, bytes_.size() - at_);
    if (failAt_) n = std::min(n, *failAt_ - at_);
    std::copy_n(bytes_.data() + at_, n, dst);
    at_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::optional<std::uint64_t> declaredLength() const override { return std::nullopt; }

 private:
  std::string bytes_;
  std::optional<std::size_t> failAt_;
  std::size_t at_ = 0;
};

class PutRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kavelin-put-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    const char* home = ::getenv("HOME");
    savedHome_ = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    fs::remove_all(root_);
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
  }
  fs::path output() const { return root_ / "Documents" / "Kavelin"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!fs::exists(output())) return out;
    for (const auto& e : fs::recursive_directory_iterator(output())) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), output()).string());
    }
    return out;
  }

  fs::path root_;
  std::optional<std::string> savedHome_;
};

TEST_F(PutRoute, ABodyPastTheLimitFailsAndClosesWhileOneThatBreaksKeepsTheConnection) {
  constexpr std::uint64_t kLimit = 16;
  const std::string kDiskFull = R"({"error":"השמירה לא הצליחה. אולי הדיסק מלא?"})"
                                "\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::size_t> failAt;
    int status;
    bool close;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"exactly the limit", std::string(kLimit, 'x'), std::nullopt, 200, false, {"a.jpg"}},
      {"one byte past the limit", std::string(kLimit + 1, 'x'), std::nullopt, 400, true, {}},
      {"far past the limit", std::string(3 * kLimit, 'x'), std::nullopt, 400, true, {}},
      {"broken under the limit", std::string(kLimit, 'x'), 8, 400, false, {}},
  };
  http::Handler route = ownRoute(putFile, kLimit);
  for (const Case& c : cases) {
    fs::remove_all(output());
    MemoryBody body(c.bytes, c.failAt);
    http::Request req;
    req.method = "POST";
    req.query = "p=run&n=a.JPG";
    req.headers = {{"X-Token", pageToken()}};
    req.body = &body;
    http::Reply reply = route(req);

    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.close, c.close) << c.what;
    std::vector<std::string> expected;
    for (const auto& f : c.files) expected.push_back("run/" + f);
    EXPECT_EQ(files(), expected) << c.what << ": no part file, no partial copy";
    if (c.status == 200) {
      EXPECT_EQ(reply.body, R"({"path":")" + (output() / "run" / "a.jpg").string() + "\"}\n");
      std::ifstream in(output() / "run" / "a.jpg", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes) << c.what;
      continue;
    }
    EXPECT_EQ(reply.body, kDiskFull) << c.what;
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8") << c.what;
    EXPECT_EQ(reply.header("Cache-Control"), "") << c.what << ": the copy's own error form";
  }
}

}  // namespace
}  // namespace kavelin
