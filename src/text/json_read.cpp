#include "text/json_read.hpp"

#include <type_traits>

#include "text/json_pull.hpp"

namespace kavelin {
namespace {

// Deeper values than this are not built in memory: tearing down a deep tree recurses. The
// record itself is the first level.
constexpr std::size_t kMaxTreeDepth = 64;

bool readField(JsonPull& json, const BodyField& field) {
  return std::visit(
      [&](auto* out) {
        using T = std::remove_pointer_t<decltype(out)>;
        if constexpr (std::is_same_v<T, RawJson>) {
          std::string_view text;
          if (!json.raw(text)) return false;
          out->text.assign(text);
          out->present = true;
          return true;
        } else if constexpr (std::is_same_v<T, Json>) {
          return json.read(*out, kMaxTreeDepth - 1);
        } else {
          return json.read(*out);
        }
      },
      field.target);
}

}  // namespace

bool decodeJson(std::string_view text, const std::vector<BodyField>& fields) {
  JsonPull json(text);
  return json.object([&](std::string_view key) {
    int field = memberIndex(key, fields, [](const BodyField& f) { return f.name; });
    return field < 0 ? json.skip() : readField(json, fields[static_cast<std::size_t>(field)]);
  });
}

std::optional<std::string_view> firstJsonValue(std::string_view text) {
  JsonPull json(text);
  std::string_view value;
  if (!json.raw(value)) return std::nullopt;
  return value;
}

}  // namespace kavelin
