// The program's own JSON files, passed through to the page without looking inside.
#pragma once

#include <optional>
#include <string>

namespace kavelin {

// A stored file's JSON, compacted for a reply; nothing when the file cannot be read or does not
// hold exactly one valid JSON value.
std::optional<std::string> storedJson(const std::string& path);

}  // namespace kavelin
