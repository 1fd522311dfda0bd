// The two plain records that cross between the transport and the routes, so that the frame and
// every route can be tested without sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin::http {

struct Header {
  std::string name;
  std::string value;
};

// Where a request's body comes from. The transport streams it from the socket; tests give
// bytes from memory.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads up to size bytes. Returns the count read, 0 at the end of the body, -1 on failure.
  virtual std::int64_t read(char* dst, std::size_t size) = 0;
  // The declared Content-Length, when there is one.
  virtual std::optional<std::uint64_t> declaredLength() const = 0;
  // Returns once the client has closed the connection (or sent more, which a client waiting for
  // its reply never does). A source with no connection behind it returns at once.
  virtual void awaitHangUp() {}
};

struct Request {
  std::string method;  // exactly as sent
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::vector<Header> headers;
  BodySource* body = nullptr;
  // Reading past this many body bytes fails as any other read failure does.
  std::uint64_t bodyLimit = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t bodyRead = 0;

  // The first header of that name (compared without case); empty when absent.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The first value of a query parameter, percent-decoded; empty when absent.
  std::string queryParam(std::string_view name) const;

  // Reads body bytes within bodyLimit. Returns the count, 0 at the end, -1 on failure
  // (including a body longer than bodyLimit).
  std::int64_t readBody(char* dst, std::size_t size);
  // Reads the whole body within bodyLimit. False on any read failure.
  bool readAll(std::string& out);
};

struct Reply {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // The connection is closed after this reply.
  bool close = false;
  // Kept until the reply is written, then let go.
  std::shared_ptr<const void> holds;

  // Sets a header, replacing an earlier value of the same name.
  void set(std::string_view name, std::string_view value);
  std::string_view header(std::string_view name) const;
};

using Handler = std::function<Reply(Request&)>;

// Header names compare without regard to ASCII case.
bool sameHeaderName(std::string_view a, std::string_view b);

// Splits a request target into its path and query (the text after the first "?").
void splitTarget(std::string_view target, std::string& path, std::string& query);
// Decodes %XX escapes and "+" as a space, as form queries are written.
std::string percentDecode(std::string_view text);
// Every value of a query parameter, percent-decoded, in the order sent; a name without "=" has
// the empty value.
std::vector<std::string> queryValues(std::string_view query, std::string_view name);

}  // namespace kavelin::http
