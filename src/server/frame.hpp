// The request frame: the guards every request passes, and the only place where a route's
// result becomes HTTP.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/http.hpp"
#include "server/json.hpp"

namespace kavelin {

// Requests on a JSON route may carry at most this many body bytes.
inline constexpr std::uint64_t kApiBodyLimit = 41943040;

// What a route operation gives back: a value to send as JSON, an error message for the person,
// or neither (then the reply is {"ok":true}).
struct Outcome {
  std::optional<std::string> json;  // already written by the JSON writer
  std::optional<std::string> error;

  static Outcome done() { return {}; }
  static Outcome fail(std::string message) { return {std::nullopt, std::move(message)}; }
  static Outcome value(const Json& v) { return {jsonText(v), std::nullopt}; }
  static Outcome value(const nlohmann::json& v) { return {jsonText(v), std::nullopt}; }
  // JSON text already written by jsonText, compactJson or JsonRecord.
  static Outcome written(std::string text) { return {std::move(text), std::nullopt}; }
};

using Operation = std::function<Outcome(http::Request&)>;

// The address every request must name in its Host header, written once at start-up.
void setListenAddress(std::string address);
const std::string& listenAddress();

// Admits only requests whose Host is exactly the listen address (a page of another site that
// resolves its own name to 127.0.0.1 cannot reach the API) and counts each as a sign of life.
http::Reply hostCheck(http::Request& req, const http::Handler& routes);

// The frame of a JSON route: the page token (before anything else, so nothing leaks to a
// caller without it), GET or POST only, the body limit, then the operation's result as JSON.
http::Handler apiRoute(Operation operation);

// The frame of a route that answers 204 to any method without a token.
http::Handler bareRoute(std::function<void(http::Request&)> action);

// The token guard alone, for routes with a frame of their own.
bool tokenMatches(const http::Request& req);

// The reply forms.
http::Reply jsonReply(int status, std::string jsonTextValue);
http::Reply plainError(int status, std::string_view message);
http::Reply emptyReply();
void writePage(http::Reply& reply, std::string_view page);

}  // namespace kavelin
