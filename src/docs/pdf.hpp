// PDF through the browser: the page's data is filed as a print job, the browser prints that
// job's print page without a window into a scratch folder of the program's own, and the printed
// file, once it proves a whole PDF, is copied into the output folder and opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// How long one export may take from its request to its reply, the wait for its turn and its
// browser's run together: as long as no other export waits, the browser is given this long.
inline constexpr std::chrono::seconds kPdfDeadline{120};
// How long an export may take once another waits behind it, and how long one that had to wait
// may take. A real export takes a few seconds at most (bench/pdf prints the longest): a browser
// still running past this has hung, and each export behind it answers by its own deadline,
// counted from its own request, rather than after the hung one's.
inline constexpr std::chrono::seconds kPdfQueueDeadline{30};
// A smaller file is no PDF the browser finished.
inline constexpr std::uint64_t kMinPdfBytes = 500;

// Files the content as a print job and prints its page into "name.pdf" (numbered when taken; the
// program's title for an empty name) in the output folder, opens it and returns its path. The
// program is held busy throughout, so the idle exit waits for the browser. Exports run one at a
// time (PdfLock, from the filing of the job to the file's move into place), each within
// kPdfDeadline of its own request, or kPdfQueueDeadline while it waits or another waits behind
// it. Errors: kEdgeMissing; kPrintFailed when the turn or the browser does not come in time, the
// browser fails, or what it wrote is no whole PDF or cannot be saved.
Result<std::string> writePdf(std::string_view name, JobContent content);

// The browser's arguments, browser first: headless, its profile folder, the file it prints to,
// and the page address last but for the sandbox switch that running as root needs.
std::vector<std::string> pdfArguments(const std::string& browser, const std::string& profile,
                                      const std::string& printed, const std::string& url);

// Prints the page at the URL into a new file "base.pdf" (numbered when taken) in the folder and
// returns its path. The browser runs until until() at most (asked again as it runs), in a
// scratch folder of its own that
// holds its profile, its temporary files and the file it prints; the folder is removed
// afterwards, whatever happened, and so is any left by an export that never ended. The result
// counts only when the browser ended by itself with status 0 and wrote a whole PDF. Errors:
// kEdgeMissing, kPrintFailed (no file left in the folder).
// REQUIRES: the caller serialises calls (two browsers on one profile write only one file).
Result<std::string> printPDF(const std::string& url, const std::string& folder,
                             std::string_view base,
                             const std::function<std::chrono::steady_clock::time_point()>& until);

// The final write of an export: the printed file copied (never moved: a helper of the browser
// that outlived it may still write to it) into a held part file "<name>.pdf.part.pdf" beside a
// free name "base.pdf" in the folder, checked on the way to be a whole PDF (at least
// kMinPdfBytes, beginning with "%PDF-", "%%EOF" within its last kilobyte), and moved to that name
// only then. Returns the path; kPrintFailed, with no file left, otherwise.
Result<std::string> placePdf(const std::string& printed, const std::string& folder,
                             std::string_view base);

}  // namespace kavelin
