// What a route operation gives back, and the reply forms the frame turns it into.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/http.hpp"
#include "text/json.hpp"

namespace kavelin {

// What a route operation gives back: a value to send as JSON, an error message for the person,
// or neither (then the reply is {"ok":true}).
struct Outcome {
  std::optional<std::string> json;  // already written by the JSON writer
  std::optional<std::string> error;
  // The connection ends after the reply: the rest of a body cut off past its limit is not worth
  // reading.
  bool close = false;

  static Outcome done() { return {}; }
  static Outcome fail(std::string message) { return {std::nullopt, std::move(message), false}; }
  static Outcome fail(std::string_view message) { return fail(std::string(message)); }
  static Outcome value(const Json& v) { return {jsonText(v), std::nullopt, false}; }
  static Outcome value(const nlohmann::json& v) { return {jsonText(v), std::nullopt, false}; }
  // JSON text already written by jsonText, compactJson or JsonRecord.
  static Outcome written(std::string text) { return {std::move(text), std::nullopt, false}; }
};

using Operation = std::function<Outcome(http::Request&)>;

// The Outcome of an operation that made a file: {"path": its path}, or the failure's message.
Outcome pathOutcome(const Result<std::string>& path);

// The JSON reply: the status, Content-Type "application/json; charset=utf-8", Cache-Control
// "no-store", and the text with a line feed.
http::Reply jsonReply(int status, std::string jsonTextValue);
// The JSON reply of an Outcome: 400 {"error"}, 200 {"ok":true} or 200 and the value; closing
// the connection when the Outcome says so.
http::Reply outcomeReply(Outcome out);
// The copy route's failure: 400, Content-Type "application/json; charset=utf-8" only (no
// Cache-Control), and {"error": message} with a line feed.
http::Reply putError(std::string_view message);
// 403, 404 or 405 as plain text with a line feed, never sniffed as anything else.
http::Reply plainError(int status, std::string_view message);
// 204, no body.
http::Reply emptyReply();
// 200 and the page, never cached or framed by another page.
void writePage(http::Reply& reply, std::string_view page);

}  // namespace kavelin
