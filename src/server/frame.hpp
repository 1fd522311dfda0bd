// The request frame: the guards every request passes, and the only place where a route's
// result becomes HTTP.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/http.hpp"
#include "http/reply.hpp"

namespace kavelin {

// Requests on a JSON route may carry at most this many body bytes.
inline constexpr std::uint64_t kApiBodyLimit = 41943040;

// Admits only requests whose Host is exactly the listen address (a page of another site that
// resolves its own name to 127.0.0.1 cannot reach the API) and counts each as a sign of life.
http::Reply hostCheck(http::Request& req, const http::Handler& routes);

// The frame of a JSON route: the page token (before anything else, so nothing leaks to a
// caller without it), GET or POST only, the body limit, then the operation's result as JSON.
http::Handler apiRoute(Operation operation);

// The frame of the copy route, which streams a body far past the API's limit: the page token and
// POST, else 403 "forbidden" before anything is read; the route's own body limit; then the
// operation's result as JSON, a failure in the form of putError, and the connection closed
// after it when the Outcome says so.
http::Handler ownRoute(Operation operation, std::uint64_t bodyLimit);

// A page made per request, or the message of the 404 when there is nothing to show.
using PageMaker = std::function<Result<std::string>(const http::Request&)>;

// The frame of a page: the page at exactly the path, 404 "404 page not found" at any other
// (every path missing from the table reaches "/").
http::Handler pageRoute(std::string_view path, std::function<std::string_view()> page);
// The same frame around a page made per request: the page, else 404 with the maker's message.
http::Handler pageRoute(std::string_view path, PageMaker made);

// The frame of a route that answers 204 to any method without a token.
http::Handler bareRoute(std::function<void(http::Request&)> action);

// The single entry: the Host check, then the routes, with the one catch-all that turns an
// exception of any operation into a 400 with its text (an allocation that failed, into the
// bad-body message), never a 200 and never a lost thread.
http::Handler entry(http::Handler routes);

// Runs a route's operation so that an allocation failing anywhere inside it ends the request
// with the route's own message rather than the library's English text: what the request had
// allocated is released on the way out, and the program goes on serving.
template <class Operation>
Outcome withinMemory(std::string_view message, Operation&& operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return Outcome::fail(message);
  }
}

}  // namespace kavelin
