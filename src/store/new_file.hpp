// Files made for the person: each gets a name of its own in the output folder and never
// replaces an existing file.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kavelin {

// Writes the bytes into a new file "base.ext" in the folder, else "base (2).ext" and so on
// (freePath). When another writer takes the free name between the check and the create, the
// next free name is taken. Returns the path written; on failure no partial file is left and the
// failure carries the system's text.
Result<std::string> writeNewFile(const std::string& folder, std::string_view base,
                                 std::string_view ext, std::string_view bytes);

}  // namespace kavelin
