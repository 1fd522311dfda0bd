#include "server/api_put.hpp"

#include <charconv>
#include <optional>
#include <string>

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
  JsonRecord reply;
  reply.field("path", copied.path);
  if (copied.skipped) reply.field("skipped", true);
  return Outcome::written(reply.text());
}

}  // namespace kavelin
