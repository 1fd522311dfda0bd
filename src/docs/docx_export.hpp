// Saving a document the page describes as a Word file in the output folder.
#pragma once

#include "http/reply.hpp"

namespace kavelin {

// /api/docx {name, doc}: builds the document (makeDocx), writes it in one write to a new file
// "<safe name>.docx" in the output folder (never replacing a file; no partial file is left),
// hands it to the default program and replies {"path"}. Errors: the bad-body message; "שמירת
// קובץ ה-Word לא הצליחה" when the document cannot be built or written.
Outcome saveDocx(http::Request& req);

}  // namespace kavelin
