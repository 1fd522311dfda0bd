// Names from the page become file and folder names on the person's disk. These operations make
// that safe and are shared by every writer of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavelin {

// One safe file or folder name from any text; the fallback (unchanged) when nothing usable is
// left. Touches no file.
std::string safeName(std::string_view text, std::string_view fallback);

// The segments that survive safeName (empty, "." and ".." are skipped), each made safe: the
// levels of a folder chain, none of which can lead out of the folder it is joined to.
std::vector<std::string> safeSegments(const std::vector<std::string>& segments);

// The base folder joined with one level per segment of safeSegments. Creates nothing.
std::string safeDir(const std::string& base, const std::vector<std::string>& segments);

// The first path in the folder that does not exist: "base.ext", then "base (2).ext",
// "base (3).ext" and so on (numberedName). Any directory entry takes a name, a link too. Creates
// nothing. Fails when every candidate up to the bound is taken or cannot be checked.
Result<std::string> freePath(const std::string& folder, std::string_view base,
                             std::string_view ext);

// The last number freePath tries: a folder with this many "name (n)" files is no real folder of
// copies; more likely every existence check fails, and the search must end somewhere.
inline constexpr int kMaxFreeNumber = 10000;

// "base.ext" for 1, else "base (n).ext": the names freePath tries, in order. Where the system
// keeps the part before the first dot for a device ("con.2019" on Windows), the number goes
// before that dot instead: "con (2).2019.jpg".
std::string numberedName(std::string_view base, std::string_view ext, int n);

// The base, cut at the end by whole characters as far as needed for the longest name the program
// may write for it in the folder, numberedName at freePath's last number with the suffix (such
// as ".part") appended, to fit the folder's file system.
std::string fitBase(const std::string& folder, std::string_view base, std::string_view ext,
                    std::string_view suffix);

// Writes the program's own file whole: parent folders, then a temporary file of this writer's
// own beside the target, then a rename over the target, so a reader sees the old or the new
// file whole. On failure the target is untouched and no temporary file is left; the failure
// carries the system's text.
Status writeFileSafe(const std::string& path, std::string_view bytes);

}  // namespace kavelin
