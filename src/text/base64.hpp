// Base64 in the standard alphabet with padding, as data URIs carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavelin {

std::string base64Encode(std::string_view bytes);

// Decodes padded Base64 of the standard alphabet: the length a multiple of four, "=" only as the
// last one or two characters, no other character (no line breaks). Nothing when the text is not
// of that form.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace kavelin
