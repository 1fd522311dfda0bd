// Saving a document the page describes as a Word file in the output folder.
#pragma once

#include <string>

#include "base/result.hpp"
#include "docs/doc_model.hpp"

namespace kavelin {

// Builds the document (makeDocx), writes it in one write to a new file "<safe name>.docx" in the
// output folder (never replacing a file; no partial file is left), hands it to the default
// program and returns its path. Error "שמירת קובץ ה-Word לא הצליחה" when the document cannot be
// built or written. Taken by value so that its pictures are let go once the file is built.
Result<std::string> writeDocx(DocxRequest request);

}  // namespace kavelin
