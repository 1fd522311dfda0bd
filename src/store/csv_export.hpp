// Saving a table the page has already written as comma-separated text.
#pragma once

#include "http/reply.hpp"

namespace kavelin {

// /api/csv {name, text, sub?}: writes the UTF-8 byte-order mark and the text, unchanged, to a
// new file "<safe name>.csv" in the output folder, or in the folder below it that the optional
// list of texts `sub` names (each segment made safe as by safeDir, the folders created when
// missing), never replacing a file; hands it to the default program and replies {"path"}.
// Errors: the bad-body message (also when `sub` is not a list of texts); "השמירה לא הצליחה"
// when the folder cannot be made or the file cannot be written (no partial file is left).
Outcome saveCSV(http::Request& req);

}  // namespace kavelin
