// Files made for the person: each gets a name of its own in the output folder, never replaces an
// existing file, and appears under that name only when it is whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace kavelin {

// What a new file's part file is called: the final name and this.
inline constexpr std::string_view kPartSuffix = ".part";

// Writes the content into a new file "base.ext" in the folder, else "base (2).ext" and so on
// (freePath), through a part file: the content goes to the free name followed by partSuffix,
// created and held as createHeld holds it, and the part file is moved to the free name only
// when the content is whole, so that a crash at any moment leaves no file or the whole file
// under that name. A name whose part file exists is taken, unless no writer holds that part file
// any more: a crash left it, and it is removed. When another writer takes the free name
// meanwhile, the next free name is taken. write puts the content into the part file it is given
// and returns its failure, if any. Returns the path written; on failure no file of this call is
// left and the failure carries write's or the system's text.
Result<std::string> writeNewFileWith(const std::string& folder, std::string_view base,
                                     std::string_view ext, std::string_view partSuffix,
                                     const std::function<Status(platform::FileHandle)>& write);

// writeNewFileWith for bytes in memory, with the part file "<name>.part".
Result<std::string> writeNewFile(const std::string& folder, std::string_view base,
                                 std::string_view ext, std::string_view bytes);

}  // namespace kavelin
