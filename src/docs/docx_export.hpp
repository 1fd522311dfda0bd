// Saving a document the page describes as a Word file in the output folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "docs/doc_model.hpp"

namespace kavelin {

inline constexpr std::string_view kWordNotSaved = "שמירת קובץ ה-Word לא הצליחה";

// Builds the document (makeDocx), writes it in one write to a new file "<safe name>.docx" in the
// output folder through a part file (writeNewFile: never replacing a file, under its name only
// when whole, no part file left), hands it to the default program and returns its path. Error
// kWordNotSaved when the document cannot be built or written. Taken by value so that its
// pictures are let go once the file is built.
Result<std::string> writeDocx(DocxRequest request);

}  // namespace kavelin
