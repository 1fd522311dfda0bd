#include "http/reply.hpp"

namespace kavelin {
namespace {

std::string errorText(std::string_view message) {
  return JsonRecord().field("error", std::string(message)).text();
}

}  // namespace

Outcome pathOutcome(const Result<std::string>& path) {
  if (!path) return Outcome::fail(path.error());
  return Outcome::value(Json::object({{"path", *path}}));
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

http::Reply outcomeReply(Outcome out) {
  http::Reply reply = out.error  ? jsonReply(400, errorText(*out.error))
                      : out.json ? jsonReply(200, std::move(*out.json))
                                 : jsonReply(200, R"({"ok":true})");
  reply.close = out.close;
  return reply;
}

http::Reply putError(std::string_view message) {
  http::Reply reply;
  reply.status = 400;
  reply.set("Content-Type", "application/json; charset=utf-8");
  reply.body = errorText(message) + "\n";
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
