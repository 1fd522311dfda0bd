#include "http/reply.hpp"

namespace kavelin {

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
  if (out.error) return jsonReply(400, JsonRecord().field("error", *out.error).text());
  if (!out.json) return jsonReply(200, R"({"ok":true})");
  return jsonReply(200, std::move(*out.json));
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
