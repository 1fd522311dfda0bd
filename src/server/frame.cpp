#include "server/frame.hpp"

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "http/body.hpp"
#include "shell/identity.hpp"
#include "shell/liveness.hpp"
#include "shell/token.hpp"

namespace kavelin {
namespace {

// Every API call carries the page's token, which only the served page knows: another site's
// page can send requests to the loopback address, but it cannot read the page to learn it.
bool tokenMatches(const http::Request& req) {
  return sameSecret(req.header("X-Token"), pageToken());
}

bool methodAllowed(const http::Request& req) {
  return req.method == "GET" || req.method == "POST";
}

// A second Host line could name another address than the one checked. HTTP allows one, and a
// request with more is malformed: it is answered as the transport answers one it cannot parse.
bool oneHost(const http::Request& req) {
  int hosts = 0;
  for (const auto& h : req.headers) {
    if (http::sameHeaderName(h.name, "Host") && ++hosts > 1) return false;
  }
  return true;
}

bool hostMatches(const http::Request& req) {
  return req.header("Host") == listenAddress();
}

http::Reply badRequest() {
  http::Reply reply = plainError(400, "400 Bad Request");
  reply.close = true;
  return reply;
}

http::Reply failed(std::string message) {
  return outcomeReply(Outcome::fail(std::move(message)));
}

}  // namespace

http::Reply hostCheck(http::Request& req, const http::Handler& routes) {
  if (!oneHost(req)) return badRequest();
  if (!hostMatches(req)) return plainError(403, "forbidden");
  seen();
  // An admitted request holds the program until its reply is written: a long operation lowers
  // its own hold as it returns, and an idle exit due by then would otherwise come between that
  // and the reply, which its caller would never get.
  auto busy = std::make_shared<const BusyScope>();
  http::Reply reply = routes(req);
  reply.holds = std::move(busy);
  return reply;
}

http::Handler apiRoute(Operation operation) {
  return [operation = std::move(operation)](http::Request& req) -> http::Reply {
    if (!tokenMatches(req)) return plainError(403, "forbidden");
    if (!methodAllowed(req)) return plainError(405, "method");
    req.bodyLimit = kApiBodyLimit;
    return outcomeReply(operation(req));
  };
}

http::Handler ownRoute(Operation operation, std::uint64_t bodyLimit) {
  return [operation = std::move(operation), bodyLimit](http::Request& req) -> http::Reply {
    if (!tokenMatches(req) || req.method != "POST") return plainError(403, "forbidden");
    req.bodyLimit = bodyLimit;
    Outcome out = operation(req);
    if (!out.error) return outcomeReply(std::move(out));
    http::Reply reply = putError(*out.error);
    reply.close = out.close;
    return reply;
  };
}

http::Handler pageRoute(std::string_view path, std::function<std::string_view()> page) {
  return [path, page = std::move(page)](http::Request& req) -> http::Reply {
    if (req.path != path) return plainError(404, "404 page not found");
    http::Reply reply;
    writePage(reply, page());
    return reply;
  };
}

http::Handler pageRoute(std::string_view path, PageMaker made) {
  return [path, made = std::move(made)](http::Request& req) -> http::Reply {
    if (req.path != path) return plainError(404, "404 page not found");
    Result<std::string> page = made(req);
    if (!page) return plainError(404, page.error());
    http::Reply reply;
    writePage(reply, *page);
    return reply;
  };
}

http::Handler bareRoute(std::function<void(http::Request&)> action) {
  return [action = std::move(action)](http::Request& req) -> http::Reply {
    action(req);
    return emptyReply();
  };
}

http::Handler entry(http::Handler routes) {
  return [routes = std::move(routes)](http::Request& req) -> http::Reply {
    try {
      return hostCheck(req, routes);
    } catch (const std::bad_alloc&) {
      // A route without a message of its own for it: the request was more than could be read.
      return failed(std::string(kBadBody));
    } catch (const std::exception& e) {
      // No operation is known to throw; if one does, the caller still gets an error.
      return failed(e.what());
    } catch (...) {
      return failed("error");
    }
  };
}

}  // namespace kavelin
