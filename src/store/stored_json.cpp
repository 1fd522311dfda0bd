#include "store/stored_json.hpp"

#include <string_view>

#include "platform/files.hpp"
#include "text/json.hpp"
#include "text/json_pull.hpp"

namespace kavelin {

std::optional<std::string> storedJson(const std::string& path) {
  auto text = platform::readWholeFile(path);
  if (!text) return std::nullopt;
  // The value's span leaves out a byte-order mark before it, which a reply must not carry on;
  // the check builds no tree, so deep nesting costs no recursion.
  JsonPull json(*text);
  std::string_view value;
  if (!json.raw(value) || !json.atEnd()) return std::nullopt;
  return compactJson(value);
}

}  // namespace kavelin
