#include "text/json.hpp"

#include "text/ascii.hpp"

namespace kavelin {

std::string escapeInJson(std::string_view text, std::string_view ascii) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (ascii.find(c) != std::string_view::npos) {
      out += "\\u00";
      out.push_back(hex[(c >> 4) & 15]);
      out.push_back(hex[c & 15]);
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string escapeForPages(std::string_view writtenJson) {
  return escapeInJson(writtenJson, "<>&");
}

std::string jsonText(const Json& value) {
  return escapeForPages(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string jsonText(const nlohmann::json& value) {
  return escapeForPages(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string compactJson(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool inString = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\' && i + 1 < raw.size()) {
        out.push_back(raw[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (isSpace(c)) continue;
    if (c == '"') inString = true;
    out.push_back(c);
  }
  return escapeForPages(out);
}

void JsonRecord::key(std::string_view name) {
  if (text_.size() > 1) text_.push_back(',');
  text_ += jsonText(Json(std::string(name)));
  text_.push_back(':');
}

JsonRecord& JsonRecord::field(std::string_view name, const Json& value) {
  key(name);
  text_ += jsonText(value);
  return *this;
}

JsonRecord& JsonRecord::raw(std::string_view name, std::string_view rawJson) {
  key(name);
  text_ += compactJson(rawJson);
  return *this;
}

}  // namespace kavelin
