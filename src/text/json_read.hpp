// Reading JSON into a record of fields, and finding where a JSON value ends, both by JsonPull.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text/json.hpp"

namespace kavelin {

// A member kept as its JSON text, byte for byte.
struct RawJson {
  std::string text;
  bool present = false;
};

// One field of a record: its JSON name and where its value goes. A Json field takes any
// value as a tree (nested up to 64 levels, the record's own included); a RawJson field takes
// any value, however deep, as its text.
struct BodyField {
  std::string_view name;
  std::variant<std::string*, bool*, std::int64_t*, double*, RawJson*, Json*> target;
};

// Parses the first JSON value of text into the fields: members are matched to fields by name,
// exactly first and otherwise without regard to case; other members are skipped; null leaves
// the record empty; whatever follows the first value is ignored. Returns false when the text is
// empty, not JSON, or gives a field a value of the wrong type; fields may then have been
// written.
bool decodeJson(std::string_view text, const std::vector<BodyField>& fields);

// The byte span of the first JSON value in text, a leading byte-order mark and white space
// skipped; nothing when the text does not start with a complete JSON value.
std::optional<std::string_view> firstJsonValue(std::string_view text);

}  // namespace kavelin
