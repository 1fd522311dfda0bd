// Reading a request's JSON body into a route's request record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/http.hpp"
#include "server/json.hpp"

namespace kavelin {

inline constexpr std::string_view kBadBody = "המידע שנשלח לא תקין";

// A member kept as its JSON text, byte for byte.
struct RawJson {
  std::string text;
  bool present = false;
};

// One field of a request record: its JSON name and where its value goes. A Json field takes any
// value (nested values up to a modest depth).
struct BodyField {
  std::string_view name;
  std::variant<std::string*, bool*, std::int64_t*, double*, RawJson*, Json*> target;
};

// Parses the first JSON value of text into the fields: members are matched to fields by name,
// exactly first and otherwise without regard to case; other members are skipped; null leaves
// the record empty; whatever follows the first value is ignored. Returns false when the text is
// empty, not JSON, or gives a field a value of the wrong type.
bool decodeJson(std::string_view text, const std::vector<BodyField>& fields);

// Reads the request body (within its limit) and decodes it. Returns the error message
// kBadBody on any failure, nothing on success.
std::optional<std::string> decodeBody(http::Request& req, const std::vector<BodyField>& fields);

// The byte span of the first JSON value in text, leading white space skipped; nothing when the
// text does not start with a complete JSON value.
std::optional<std::string_view> firstJsonValue(std::string_view text);

}  // namespace kavelin
