// Names from the page become file and folder names on the person's disk. These operations make
// that safe and are shared by every writer of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin {

// One safe file or folder name from any text; the fallback (unchanged) when nothing usable is
// left. Touches no file.
std::string safeName(std::string_view text, std::string_view fallback);

// The base folder joined with one level per segment that survives safeName (empty, "." and
// ".." are skipped), so no segment can lead out of the base. Creates nothing.
std::string safeDir(const std::string& base, const std::vector<std::string>& segments);

// The first path in the folder that does not exist: "base.ext", then "base (2).ext",
// "base (3).ext" and so on. Creates nothing. Returns nothing when every candidate up to the
// bound is taken or cannot be checked.
std::optional<std::string> freePath(const std::string& folder, std::string_view base,
                                    std::string_view ext);

// Writes the program's own file whole: parent folders, then "path.tmp", then a rename over the
// target. Returns the failing step's system error text, nothing on success.
std::optional<std::string> writeFileSafe(const std::string& path, std::string_view bytes);

}  // namespace kavelin
