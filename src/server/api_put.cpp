#include "server/api_put.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "http/body.hpp"
#include "store/messages.hpp"
#include "store/put_file.hpp"
#include "text/json.hpp"

namespace kavelin {
namespace {

// The request body as the copy reads it, through the frame's limit.
class RequestBytes : public ByteSource {
 public:
  explicit RequestBytes(http::Request& req) : req_(req) {}

  std::int64_t read(char* dst, std::size_t size) override { return req_.readBody(dst, size); }
  std::optional<std::uint64_t> length() const override {
    if (req_.body == nullptr) return std::nullopt;
    return req_.body->declaredLength();
  }
  bool pastLimit() const override { return req_.bodyRead > req_.bodyLimit; }

 private:
  http::Request& req_;
};

// A signed decimal 64-bit integer with an optional sign, nothing else around it.
std::optional<std::int64_t> parseMillis(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string number(text[0] == '+' ? text.substr(1) : text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// The body of a batch, read through a buffer of its own so that the heads, which are short, cost
// no read of the socket each; a read as large as the buffer, once it is empty, goes straight to
// the caller's memory.
class BatchBody {
 public:
  explicit BatchBody(http::Request& req) : req_(req), buffer_(kBuffer) {}

  // Reads up to size bytes; 0 at the end of the body, -1 when it cannot be read.
  std::int64_t read(char* dst, std::size_t size) {
    if (at_ == end_) {
      if (size >= buffer_.size()) return req_.readBody(dst, size);
      if (!fill()) return failed_ ? -1 : 0;
    }
    std::size_t n = std::min(size, end_ - at_);
    std::memcpy(dst, buffer_.data() + at_, n);
    at_ += n;
    return static_cast<std::int64_t>(n);
  }

  // The next head without its line feed. Nothing at the clean end of the body, where no byte of
  // another head came; ok false when the head cannot be read.
  struct Head {
    bool ok = true;
    std::optional<std::string> text;
  };
  Head head() {
    std::string text;
    for (;;) {
      if (at_ == end_ && !fill()) {
        if (failed_ || !text.empty()) return {false, std::nullopt};
        return {true, std::nullopt};
      }
      const char* from = buffer_.data() + at_;
      const void* nl = std::memchr(from, '\n', end_ - at_);
      std::size_t n = nl ? static_cast<const char*>(nl) - from : end_ - at_;
      if (text.size() + n > kMaxPutHead) return {false, std::nullopt};
      text.append(from, n);
      at_ += n;
      if (nl) {
        ++at_;
        return {true, std::move(text)};
      }
    }
  }

  bool pastLimit() const { return req_.bodyRead > req_.bodyLimit; }

  // Reads to the end of the body. False when it broke on the way.
  bool skipRest() {
    for (;;) {
      at_ = end_;
      if (!fill()) return !failed_;
    }
  }

 private:
  static constexpr std::size_t kBuffer = 256 * 1024;

  bool fill() {
    std::int64_t n = req_.readBody(buffer_.data(), buffer_.size());
    at_ = 0;
    end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    failed_ = n < 0;
    return n > 0;
  }

  http::Request& req_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

// One file of a batch: exactly its announced count of bytes, taken from the batch's body.
class BatchFile : public ByteSource {
 public:
  BatchFile(BatchBody& body, std::uint64_t size) : body_(body), left_(size), size_(size) {}

  std::int64_t read(char* dst, std::size_t size) override {
    if (left_ == 0) return 0;
    if (size > left_) size = static_cast<std::size_t>(left_);
    std::int64_t n = body_.read(dst, size);
    // A body that ends before the file does is a file whose bytes did not all arrive.
    if (n <= 0) {
      broken_ = true;
      return -1;
    }
    left_ -= static_cast<std::uint64_t>(n);
    return n;
  }
  std::optional<std::uint64_t> length() const override { return size_; }
  bool pastLimit() const override { return size_ > kPutBodyLimit || body_.pastLimit(); }

  // Reads past what the copy left unread, so that the next head follows. False when the body
  // broke on the way.
  bool skipRest() {
    char scratch[16 * 1024];
    while (!broken_ && left_ > 0) {
      if (read(scratch, sizeof scratch) < 0) return false;
    }
    return !broken_;
  }

 private:
  BatchBody& body_;
  std::uint64_t left_;
  std::uint64_t size_;
  bool broken_ = false;
};

// A count of bytes in decimal, nothing else.
std::optional<std::uint64_t> parseSize(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The reply of one copy, as /api/put writes it.
std::string uploadReply(const UploadOutcome& copied) {
  JsonRecord reply;
  if (copied.error) {
    reply.field("error", *copied.error);
  } else {
    reply.field("path", copied.path);
    if (copied.skipped) reply.field("skipped", true);
  }
  return reply.text();
}

}  // namespace

Outcome putFile(http::Request& req) {
  Upload upload{http::queryValues(req.query, "p"), req.queryParam("n"),
                parseMillis(req.header("X-Mtime"))};
  RequestBytes bytes(req);
  UploadOutcome copied = copyUpload(upload, bytes);
  if (copied.error) {
    Outcome out = Outcome::fail(std::move(*copied.error));
    out.close = copied.tooLong;
    return out;
  }
  return Outcome::written(uploadReply(copied));
}

Outcome putFiles(http::Request& req) {
  BatchBody body(req);
  // 0: the batch never stops for the disk.
  std::uint64_t stopAfterFull = parseSize(req.queryParam("full")).value_or(0);
  std::uint64_t fullInARow = 0;
  bool stopped = false;
  std::string results;
  std::size_t count = 0;
  bool whole = false;
  for (;;) {
    BatchBody::Head head = body.head();
    if (!head.ok) break;
    if (!head.text) {
      whole = true;
      break;
    }
    auto first = [&](std::string_view name) {
      std::vector<std::string> values = http::queryValues(*head.text, name);
      return values.empty() ? std::string() : std::move(values[0]);
    };
    std::optional<std::uint64_t> size = parseSize(first("s"));
    if (!size || count == kMaxPutsFiles) break;
    Upload upload{http::queryValues(*head.text, "p"), first("n"), parseMillis(first("m"))};
    BatchFile bytes(body, *size);
    UploadOutcome copied = copyUpload(upload, bytes);
    results += (count++ ? "," : "") + uploadReply(copied);
    if (copied.tooLong || !bytes.skipRest()) break;
    fullInARow = copied.error == messages::kDiskFull ? fullInARow + 1 : 0;
    if (stopAfterFull > 0 && fullInARow >= stopAfterFull) {
      stopped = true;
      whole = body.skipRest();
      break;
    }
  }
  if (count == 0 && !whole) {
    Outcome out = Outcome::fail(kBadBody);
    out.close = true;
    return out;
  }
  JsonRecord reply;
  reply.raw("results", "[" + results + "]");
  if (stopped) reply.field("stopped", true);
  Outcome out = Outcome::written(reply.text());
  out.close = !whole;
  return out;
}

Outcome roomLeft(http::Request&) {
  auto free = roomForCopies();
  if (!free) return Outcome::fail(free.error());
  return Outcome::written(JsonRecord().field("free", *free).text());
}

}  // namespace kavelin
