#include "server/frame.hpp"

#include "shell/liveness.hpp"
#include "shell/token.hpp"

namespace kavelin {
namespace {

std::string address;  // written once by start-up before any request is served

bool methodAllowed(const http::Request& req) {
  return req.method == "GET" || req.method == "POST";
}

}  // namespace

void setListenAddress(std::string a) {
  address = std::move(a);
}

const std::string& listenAddress() {
  return address;
}

bool tokenMatches(const http::Request& req) {
  return sameSecret(req.header("X-Token"), pageToken());
}

http::Reply hostCheck(http::Request& req, const http::Handler& routes) {
  if (req.header("Host") != address) return plainError(403, "forbidden");
  seen();
  return routes(req);
}

http::Handler apiRoute(Operation operation) {
  return [operation = std::move(operation)](http::Request& req) -> http::Reply {
    if (!tokenMatches(req)) return plainError(403, "forbidden");
    if (!methodAllowed(req)) return plainError(405, "method");
    req.bodyLimit = kApiBodyLimit;
    Outcome out;
    try {
      out = operation(req);
    } catch (const std::exception& e) {
      // No operation should throw; if one does, the caller still gets an error, never a 200.
      out = Outcome::fail(e.what());
    }
    if (out.error) return jsonReply(400, JsonRecord().field("error", *out.error).text());
    if (!out.json) return jsonReply(200, R"({"ok":true})");
    return jsonReply(200, std::move(*out.json));
  };
}

http::Handler bareRoute(std::function<void(http::Request&)> action) {
  return [action = std::move(action)](http::Request& req) -> http::Reply {
    action(req);
    return emptyReply();
  };
}

http::Reply jsonReply(int status, std::string jsonTextValue) {
  http::Reply reply;
  reply.status = status;
  reply.set("Content-Type", "application/json; charset=utf-8");
  reply.set("Cache-Control", "no-store");
  reply.body = std::move(jsonTextValue);
  reply.body.push_back('\n');
  return reply;
}

http::Reply plainError(int status, std::string_view message) {
  http::Reply reply;
  reply.status = status;
  reply.set("Content-Type", "text/plain; charset=utf-8");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.body = std::string(message) + "\n";
  return reply;
}

http::Reply emptyReply() {
  http::Reply reply;
  reply.status = 204;
  return reply;
}

void writePage(http::Reply& reply, std::string_view page) {
  reply.status = 200;
  reply.set("Content-Type", "text/html; charset=utf-8");
  reply.set("Cache-Control", "no-store");
  reply.set("X-Frame-Options", "DENY");
  reply.body = std::string(page);
}

}  // namespace kavelin
