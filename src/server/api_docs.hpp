// The routes of document output: the Word file, the print window, the PDF and the print page.
#pragma once

#include <string>

#include "base/result.hpp"
#include "http/reply.hpp"

namespace kavelin {

// /api/docx {name, doc}: writes the Word file (writeDocx) and replies {"path"}. Errors: the
// bad-body message; "שמירת קובץ ה-Word לא הצליחה".
Outcome saveDocx(http::Request& req);

// /api/print {data, parts}: files the job and replies at once (printInWindow). Error: the
// bad-body message, and then no job is filed.
Outcome openPrintWindow(http::Request& req);

// /api/pdf {name, data, parts}: writes the PDF (writePdf) and replies {"path"}. Errors: the
// bad-body message (nothing else happens), or writePdf's.
Outcome savePDF(http::Request& req);

// "/kit?job=ID", any method, no token: the print page of the job (printPage), else the message
// of its 404.
Result<std::string> serveKit(const http::Request& req);

}  // namespace kavelin
