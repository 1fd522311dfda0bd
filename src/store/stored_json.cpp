#include "store/stored_json.hpp"

#include <string_view>

#include "platform/files.hpp"
#include "text/json.hpp"

namespace kavelin {

std::optional<std::string> storedJson(const std::string& path) {
  auto text = platform::readWholeFile(path);
  if (!text) return std::nullopt;
  std::string_view view = *text;
  // The parser skips a byte-order mark; a reply must not carry it on.
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  // The acceptor checks without building a tree, so deep nesting costs no recursion.
  if (!nlohmann::json::accept(view)) return std::nullopt;
  return compactJson(view);
}

}  // namespace kavelin
