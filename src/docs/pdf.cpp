#include "docs/pdf.hpp"

#include "base/locks.hpp"
#include "docs/print_jobs.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"
#include "shell/liveness.hpp"
#include "shell/window.hpp"
#include "store/messages.hpp"
#include "store/safe_names.hpp"

namespace kavelin {
namespace {

constexpr std::string_view kPartialSuffix = ".part.pdf";
constexpr int kMaxNumber = 10000;

// Two browsers started on one profile folder at once write only one of their files, and two
// exports of one name would choose the same target and share its partial file: exports are
// made one after another, each from the choice of its name to the move into place.
Mutex PdfLock;

std::chrono::milliseconds pdfDeadline() {
#ifdef KAVELIN_TEST_HOOKS
  // Test builds only: a shorter wait, so a browser that hangs is killed within a test.
  std::string ms = platform::env("KAVELIN_TEST_PDF_DEADLINE_MS");
  if (!ms.empty()) return std::chrono::milliseconds(std::stoll(ms));
#endif
  return kPdfDeadline;
}

bool isFree(const std::string& path) {
  return platform::entryAt(path).kind == platform::EntryKind::none;
}

// The first numbered name in the folder that is free together with its partial file: the
// browser writes through whatever stands at the partial name, and a failed print removes it, so
// an entry there is never handed to the browser. Exports run one at a time, so a partial file
// met here was left by a program that ended while its browser printed, or by an export whose move
// failed: when no writer holds it any more (removeStale), it is removed and its name taken.
Result<std::string> chooseTarget(const std::string& folder, std::string_view base) {
  for (int n = 1; n <= kMaxNumber; ++n) {
    std::string target = platform::joinPath(folder, numberedName(base, ".pdf", n));
    std::string partial = target + std::string(kPartialSuffix);
    if (isFree(target) && (isFree(partial) || platform::removeStale(partial))) return target;
  }
  return fail(std::string(messages::kNotSaved));
}

Result<std::string> printIntoFolder(const std::string& url, std::string_view name) {
  Hold hold(PdfLock);
  std::string folder = outputDir();
  std::string base = fitBase(folder, name, ".pdf", kPartialSuffix);
  auto target = chooseTarget(folder, base);
  if (!target) return target;
  if (Status printed = printPDF(url, *target); !printed) return fail(printed.error());
  return target;
}

}  // namespace

std::vector<std::string> pdfArguments(const std::string& browser, const std::string& partial,
                                      const std::string& url) {
  std::vector<std::string> args{
      browser,
      "--headless=new",
      "--disable-gpu",
      "--no-first-run",
      "--no-pdf-header-footer",
      "--user-data-dir=" + platform::joinPath(localDir(), "print"),
      "--run-all-compositor-stages-before-draw",
      "--virtual-time-budget=8000",
      "--print-to-pdf=" + partial,
      url,
  };
  // Chromium will not start as root without it; a person's own account never needs it.
  if (platform::runningAsRoot()) args.push_back("--no-sandbox");
  return args;
}

Status printPDF(const std::string& url, const std::string& target) {
  std::string browser = edgePath();
  if (browser.empty()) return fail(std::string(kEdgeMissing));
  std::string partial = target + std::string(kPartialSuffix);
  // Neither a failed start nor the exit status tells anything: the file does.
  (void)platform::runWithDeadline(pdfArguments(browser, partial, url), pdfDeadline());
  platform::Entry written = platform::entryAt(partial);
  if (written.kind != platform::EntryKind::file || written.size < kMinPdfBytes) {
    (void)platform::removeFile(partial);
    return fail(std::string(kPrintFailed));
  }
  // A file that appeared under the target meanwhile is the person's: it is never replaced.
  return platform::moveToNewName(partial, target);
}

Result<std::string> writePdf(std::string_view name, JobContent content) {
  // Lowered again when this returns, before the reply is sent.
  BusyScope busy;
  std::string id = addJob(std::move(content.data), std::move(content.parts));
  // Without auto=1, so the page never opens a print dialog of its own.
  std::string url = "http://" + listenAddress() + "/kit?job=" + id;
  auto path = printIntoFolder(url, safeName(name, kIdentity.Title));
  if (!path) return path;
  openFile(*path);
  return path;
}

}  // namespace kavelin
