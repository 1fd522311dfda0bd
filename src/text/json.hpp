// How the server writes JSON: compact, records in field order, maps sorted, and <, >, &,
// U+2028 and U+2029 escaped inside strings so that no reply can be read as markup or end a
// script element.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kavelin {

using Json = nlohmann::ordered_json;

// Writes a value. Records are ordered_json objects built in field order; a map is written
// sorted when it is built from a sorted container (or a nlohmann::json). Invalid UTF-8 in a
// string is written as U+FFFD rather than failing the reply.
std::string jsonText(const Json& value);
std::string jsonText(const nlohmann::json& value);

// Raw JSON text passed through: white space outside strings removed, every token unchanged,
// with the same escapes inside strings.
std::string compactJson(std::string_view raw);

// Escapes each of the ASCII characters listed, and U+2028 and U+2029, as \u sequences. Safe on
// written JSON (and valid raw JSON), where these bytes occur only inside strings.
std::string escapeInJson(std::string_view text, std::string_view ascii);
// <, > and & as well as the line separators: what every JSON text the server writes gets.
std::string escapeForPages(std::string_view writtenJson);

// A record whose members may be raw JSON text, written in the order they are added.
class JsonRecord {
 public:
  JsonRecord& field(std::string_view name, const Json& value);
  JsonRecord& raw(std::string_view name, std::string_view rawJson);
  std::string text() const { return text_ + "}"; }

 private:
  void key(std::string_view name);
  std::string text_ = "{";
};

}  // namespace kavelin
