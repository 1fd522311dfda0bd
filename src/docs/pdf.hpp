// PDF through the browser: the page's data is filed as a print job, the browser prints that
// job's print page without a window into a partial file, and the file is moved into the output
// folder and opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "docs/print_jobs.hpp"

namespace kavelin {

inline constexpr std::string_view kEdgeMissing =
    "לשמירה כ-PDF צריך את הדפדפן Edge שמגיע עם ווינדוס. אפשר להשתמש ב\"הדפסה\" ולבחור שם "
    "\"Microsoft Print to PDF\".";
inline constexpr std::string_view kPrintFailed =
    "שמירת ה-PDF לא הצליחה. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft Print to PDF\".";

// The browser is given this long, then killed.
inline constexpr std::chrono::seconds kPdfDeadline{120};
// A smaller file is no PDF the browser finished.
inline constexpr std::uint64_t kMinPdfBytes = 500;

// Files the content as a print job and prints its page into "name.pdf" (numbered when taken; the
// program's title for an empty name) in the output folder, opens it and returns its path. The
// program is held busy throughout, so the idle exit waits for the browser. Exports run one at a
// time (PdfLock, from the choice of the name to the move into place). Errors: kEdgeMissing,
// kPrintFailed, or the system's message of the failed move into place (the partial file stays).
Result<std::string> writePdf(std::string_view name, JobContent content);

// The browser's arguments, browser first: headless, the print profile, the partial file, and
// the page address last but for the sandbox switch that running as root needs.
std::vector<std::string> pdfArguments(const std::string& browser, const std::string& partial,
                                      const std::string& url);

// Prints the page at the URL into the target through its partial file (the target's path and
// ".part.pdf"). Waits for the browser up to the deadline, then kills it. Returns nothing when
// the target holds the PDF; kEdgeMissing, kPrintFailed (the partial file removed), or the
// failed move's own message (the partial file stays; an existing target is never replaced).
// REQUIRES: the caller serialises calls (two browsers on one profile write only one file).
Status printPDF(const std::string& url, const std::string& target);

}  // namespace kavelin
