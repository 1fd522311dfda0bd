// The JSON reading of request bodies and stored files, timed in process on large texts, beside
// nlohmann-json's own check of the same bytes (its acceptor, which builds no tree; for a stored
// file with the same read and compaction around it). Built and run by bench/json-read.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/body.hpp"
#include "platform/files.hpp"
#include "store/stored_json.hpp"
#include "text/base64.hpp"
#include "text/json.hpp"
#include "text/json_read.hpp"

namespace {

using namespace kavelin;

class MemoryBody : public http::BodySource {
 public:
  explicit MemoryBody(const std::string& bytes) : bytes_(bytes) {}
  std::int64_t read(char* dst, std::size_t size) override {
    std::size_t n = std::min(size, bytes_.size() - at_);
    std::memcpy(dst, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::optional<std::uint64_t> declaredLength() const override { return bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

// A work record of many small values, as a list of the page's files would be: short texts,
// Hebrew, integers, fractions, booleans and nulls. With indent, laid out as a person's editor
// would keep it.
std::string records(std::size_t bytes, bool indent) {
  const char* nl = indent ? "\n    " : "";
  std::string out = indent ? "[\n  " : "[";
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += indent ? ",\n  " : ",";
    char item[512];
    std::snprintf(item, sizeof item,
                  "{%s\"name\": \"IMG_%05zu.JPG\",%s\"path\": \"טיול/\\u05d9\\u05d5\\u05dd "
                  "%zu/IMG_%05zu.JPG\","
                  "%s\"size\": %zu,%s\"when\": \"2024-01-%02zu 10:11:12\",%s\"video\": %s,"
                  "%s\"lat\": %zu.%04zue-1,%s\"dup\": null,%s\"tags\": [\"a\", \"b\\n\", %zu]%s}",
                  nl, i, nl, i % 31, i, nl, 100000 + i * 7919 % 9000000, nl, i % 28 + 1, nl,
                  i % 5 ? "false" : "true", nl, i % 90, i % 9973, nl, nl, i, indent ? "\n  " : "");
    out += item;
  }
  out += indent ? "\n]\n" : "]";
  return out;
}

// A record that is nearly all pictures: data URIs of pseudo-random bytes.
std::string pictures(std::size_t bytes) {
  std::string raw(bytes / 4 * 3 / 3, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : raw) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::string one = "\"data:image/jpeg;base64," + base64Encode(raw) + "\"";
  return "{\"pictures\": [" + one + ", " + one + ", " + one + "]}";
}

double bestMs(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench/json-read: %s failed\n", what);
    std::exit(1);
  }
}

struct Figure {
  std::string what;
  std::size_t bytes;
  double ours;
  double theirs;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: json-read-bench RUNS SCRATCH\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::string scratch = argv[2];
  constexpr std::size_t kSize = 32u << 20;
  auto accepts = [](const std::string& text) { return nlohmann::json::accept(text); };

  const std::string list = records(kSize, false);
  const std::string pics = pictures(kSize);
  std::string partsList = "[";
  for (int i = 0; partsList.size() < kSize; ++i) {
    if (i) partsList += ",";
    partsList += "\"<div class=\\\"page\\\">" + std::string(1000, 'x') + " עמוד " +
                 std::to_string(i) + "</div>\"";
  }
  partsList += "]";

  std::vector<Figure> figures;
  auto body = [&](const char* what, const std::string& text, const std::vector<BodyField>& fields) {
    double ours = bestMs(runs, [&] {
      MemoryBody source(text);
      http::Request req;
      req.body = &source;
      req.bodyLimit = 41943040;
      check(decodeBody(req, fields).ok(), what);
    });
    double theirs = bestMs(runs, [&] { check(accepts(text), what); });
    figures.push_back({what, text.size(), ours, theirs});
  };

  std::string name;
  RawJson data;
  Json parts;
  body("decodeBody, a record of small values (raw)", "{\"name\": \"n\", \"data\": " + list + "}",
       {{"name", &name}, {"data", &data}});
  body("decodeBody, a record of pictures (raw)", "{\"name\": \"n\", \"data\": " + pics + "}",
       {{"name", &name}, {"data", &data}});
  body("decodeBody, a list of 1 kB texts (tree)", "{\"data\": null, \"parts\": " + partsList + "}",
       {{"data", &data}, {"parts", &parts}});

  double first = bestMs(runs, [&] { check(firstJsonValue(list).has_value(), "firstJsonValue"); });
  figures.push_back({"firstJsonValue, small values", list.size(), first,
                     bestMs(runs, [&] { check(accepts(list), "accept"); })});

  const std::string stored = records(kSize, true);
  const std::string path = scratch + "/data.json";
  std::ofstream(path, std::ios::binary) << stored;
  double ours = bestMs(runs, [&] { check(storedJson(path).has_value(), "storedJson"); });
  // The reference does what the reply needs as well: the file read, checked and compacted.
  double theirs = bestMs(runs, [&] {
    auto text = platform::readWholeFile(path);
    check(text && accepts(*text), "accept of the file");
    check(!compactJson(*text).empty(), "compactJson");
  });
  figures.push_back({"storedJson, an indented file (read included)", stored.size(), ours, theirs});

  std::printf("%-48s %10s %10s %12s %8s\n", "", "bytes", "ours ms", "nlohmann ms", "ratio");
  for (const auto& f : figures) {
    std::printf("%-48s %10zu %10.1f %12.1f %8.2f\n", f.what.c_str(), f.bytes, f.ours, f.theirs,
                f.ours / f.theirs);
  }
  return 0;
}
