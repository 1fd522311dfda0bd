// Saving a table the page has already written as comma-separated text.
#pragma once

#include "http/reply.hpp"

namespace kavelin {

// /api/csv {name, text}: writes the UTF-8 byte-order mark and the text, unchanged, to a new
// file "<safe name>.csv" in the output folder (never replacing a file), hands it to the default
// program and replies {"path"}. Errors: the bad-body message; "השמירה לא הצליחה" when the file
// cannot be written (no partial file is left).
Outcome saveCSV(http::Request& req);

}  // namespace kavelin
