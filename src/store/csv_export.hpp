// Saving a table the page has already written as comma-separated text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavelin {

// Writes the UTF-8 byte-order mark and the text, unchanged, to a new file "<safe name>.csv" in
// the output folder, or in the folder below it that the segments name (each made safe as by
// safeDir, the folders created when missing), never replacing a file; hands it to the default
// program and returns its path. Error "השמירה לא הצליחה" when the folder cannot be made or the
// file cannot be written (no partial file is left).
Result<std::string> writeCsv(std::string_view name, std::string_view text,
                             const std::vector<std::string>& segments);

}  // namespace kavelin
