// Page assembly: every served page is a template with named placeholders filled in three
// passes (texts inserted in one pass carry placeholders of a later one).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin {

// Fills the template from the installed assets, the identity and the page token. data is raw
// JSON text, parts a list of texts; either may be absent (then null). Reads only constants.
std::string fillPage(std::string_view pageTemplate, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts);

// JSON text made safe to stand inside a script element: "<", U+2028 and U+2029 escaped.
std::string scriptSafe(std::string_view json);

// "data:image/png;base64," and the picture's bytes in base64.
std::string pngDataUri(std::string_view png);

}  // namespace kavelin
