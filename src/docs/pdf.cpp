#include "docs/pdf.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "docs/print_jobs.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"
#include "shell/liveness.hpp"
#include "shell/token.hpp"
#include "shell/window.hpp"
#include "store/new_file.hpp"
#include "store/safe_names.hpp"

namespace kavelin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPartialSuffix = ".part.pdf";
constexpr std::string_view kHeadMark = "%PDF-";
constexpr std::string_view kEndMark = "%%EOF";
// The end-of-file mark is looked for in the last kilobyte: writers may follow it with line ends
// and white space.
constexpr std::size_t kTailBytes = 1024;
constexpr std::size_t kCopyChunk = 1 << 20;

// Two browsers started on one profile folder at once write only one of their files: exports
// are made one after another, each from the filing of its job to the move into place. A timed
// lock, so that an export behind a hung one gives up at its own deadline.
std::timed_mutex PdfLock;

// The exports waiting for their turn.
std::atomic<int> waitingExports{0};

struct Deadlines {
  std::chrono::milliseconds alone = kPdfDeadline;
  std::chrono::milliseconds queued = kPdfQueueDeadline;
};

Deadlines pdfDeadlines() {
  Deadlines deadlines;
#ifdef KAVELIN_TEST_HOOKS
  // Test builds only: shorter waits, so a browser that hangs is killed within a test.
  std::string ms = platform::env("KAVELIN_TEST_PDF_DEADLINE_MS");
  if (!ms.empty()) deadlines.alone = deadlines.queued = std::chrono::milliseconds(std::stoll(ms));
  std::string queued = platform::env("KAVELIN_TEST_PDF_QUEUE_DEADLINE_MS");
  if (!queued.empty()) deadlines.queued = std::chrono::milliseconds(std::stoll(queued));
#endif
  return deadlines;
}

// The turn of an export, waited for until its own queued deadline; false when it did not come.
// Whether the export had to wait is kept: one that waited is in the queue for good.
bool takeTurn(std::unique_lock<std::timed_mutex>& turn, Clock::time_point until, bool& waited) {
  if (turn.try_lock()) return true;
  waited = true;
  ++waitingExports;
  bool taken = turn.try_lock_until(until);
  --waitingExports;
  return taken;
}

// One export's scratch folder, "<AppId>-print-<id>" in the temporary folder, with the browser's
// profile, its temporary folder and the file it prints, beside the file "<folder>.held" that
// stays held (as a part file is) for as long as the export runs. A folder without a held file
// beside it belongs to no running export, so any export may remove it: what an export killed
// with the program left behind goes with the next one. The temporary folder, because the
// browser's own temporary files hold a socket whose whole path must stay short.
class PrintScratch {
 public:
  static constexpr std::string_view kHeldSuffix = ".held";

  static Result<std::unique_ptr<PrintScratch>> make() {
    const std::string root = platform::tempDir();
    const std::string prefix = std::string(kIdentity.AppId) + "-print-";
    removeLeftovers(root, prefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Made anew under a name no one could have guessed: in a temporary folder that others
      // share, an entry of theirs is never taken for ours.
      std::string folder = platform::joinPath(root, prefix + newID().substr(0, 8));
      auto held = platform::createHeld(folder + std::string(kHeldSuffix), 0600);
      if (!held) return fail(held.error());
      if (!*held) continue;
      auto scratch = std::unique_ptr<PrintScratch>(new PrintScratch(folder, **held));
      auto made = platform::createFolder(folder, 0700);
      if (!made) return fail(made.error());
      if (!*made) continue;
      scratch->made_ = true;
      for (const auto& sub : {scratch->profile(), scratch->temp()}) {
        if (auto in = platform::createFolder(sub, 0700); !in || !*in) return fail("no folder");
      }
      return scratch;
    }
    return fail("no free name");
  }

  ~PrintScratch() {
    // Unheld first: a file that is held cannot be removed on Windows, nor its folder.
    (void)platform::closeFile(held_);
    if (made_) (void)platform::removeTree(folder_);
    (void)platform::removeFile(folder_ + std::string(kHeldSuffix));
  }
  PrintScratch(const PrintScratch&) = delete;
  PrintScratch& operator=(const PrintScratch&) = delete;

  std::string profile() const { return platform::joinPath(folder_, "profile"); }
  std::string temp() const { return platform::joinPath(folder_, "tmp"); }
  std::string printed() const { return platform::joinPath(folder_, "page.pdf"); }

 private:
  PrintScratch(std::string folder, platform::FileHandle held)
      : folder_(std::move(folder)), held_(held) {}

  // The scratch folders of exports that ended without cleaning up: those whose held file no
  // one holds, or is gone.
  static void removeLeftovers(const std::string& root, const std::string& prefix) {
    auto names = platform::listFolder(root);
    if (!names) return;
    for (const auto& name : *names) {
      if (name.rfind(prefix, 0) != 0) continue;
      std::string path = platform::joinPath(root, name);
      std::string_view n = name;
      bool isHeldFile =
          n.size() > kHeldSuffix.size() && n.substr(n.size() - kHeldSuffix.size()) == kHeldSuffix;
      if (isHeldFile) {
        if (platform::removeStale(path)) {
          (void)platform::removeTree(path.substr(0, path.size() - kHeldSuffix.size()));
        }
      } else if (platform::entryAt(path + std::string(kHeldSuffix)).kind ==
                 platform::EntryKind::none) {
        (void)platform::removeTree(path);
      }
    }
  }

  std::string folder_;
  platform::FileHandle held_;
  bool made_ = false;
};

// Copies the file into the part file and checks on the way that it is a whole PDF. A browser
// stopped halfway leaves the beginning of one without its end.
Status copyWholePdf(const std::string& from, platform::FileHandle to) {
  auto in = platform::openToRead(from);
  if (!in) return fail(in.error());
  auto chunk = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  std::string head;
  std::string tail;
  std::uint64_t size = 0;
  Status copied;
  for (;;) {
    auto n = platform::readFile(*in, chunk.get(), kCopyChunk);
    if (!n) {
      copied = fail(n.error());
      break;
    }
    if (*n == 0) break;
    std::string_view piece(chunk.get(), *n);
    if (head.size() < kHeadMark.size()) head += piece.substr(0, kHeadMark.size() - head.size());
    tail += piece.substr(piece.size() > kTailBytes ? piece.size() - kTailBytes : 0);
    if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
    size += *n;
    if (copied = platform::writeFile(to, chunk.get(), *n); !copied) break;
  }
  (void)platform::closeFile(*in);
  if (!copied) return copied;
  if (size < kMinPdfBytes || head != kHeadMark || tail.find(kEndMark) == std::string::npos) {
    return fail("not a whole PDF");
  }
  return {};
}

}  // namespace

std::vector<std::string> pdfArguments(const std::string& browser, const std::string& profile,
                                      const std::string& printed, const std::string& url) {
  std::vector<std::string> args{
      browser,
      "--headless=new",
      "--disable-gpu",
      "--no-first-run",
      "--no-pdf-header-footer",
      "--user-data-dir=" + profile,
      "--run-all-compositor-stages-before-draw",
      "--virtual-time-budget=8000",
      "--print-to-pdf=" + printed,
      url,
  };
  // Chromium will not start as root without it; a person's own account never needs it.
  if (platform::runningAsRoot()) args.push_back("--no-sandbox");
  return args;
}

Result<std::string> placePdf(const std::string& printed, const std::string& folder,
                             std::string_view base) {
  auto placed =
      writeNewFileWith(folder, base, ".pdf", kPartialSuffix,
                       [&](platform::FileHandle part) { return copyWholePdf(printed, part); });
  if (!placed) return fail(std::string(kPrintFailed));
  return placed;
}

Result<std::string> printPDF(const std::string& url, const std::string& folder,
                             std::string_view base,
                             const std::function<Clock::time_point()>& until) {
  std::string browser = edgePath();
  if (browser.empty()) return fail(std::string(kEdgeMissing));
  auto scratch = PrintScratch::make();
  if (!scratch) return fail(std::string(kPrintFailed));
  const PrintScratch& s = **scratch;
  if (until() <= Clock::now()) return fail(std::string(kPrintFailed));
  // Only a browser that ended by itself, and well, has finished its file.
  std::optional<int> status =
      platform::runUntil(pdfArguments(browser, s.profile(), s.printed(), url), until, s.temp());
  if (status != 0) return fail(std::string(kPrintFailed));
  return placePdf(s.printed(), folder, base);
}

Result<std::string> writePdf(std::string_view name, JobContent content) {
  // Lowered again when this returns, before the reply is sent.
  BusyScope busy;
  const Clock::time_point asked = Clock::now();
  const Deadlines deadlines = pdfDeadlines();
  if (edgePath().empty()) return fail(std::string(kEdgeMissing));
  std::unique_lock<std::timed_mutex> turn(PdfLock, std::defer_lock);
  bool waited = false;
  if (!takeTurn(turn, asked + deadlines.queued, waited)) return fail(std::string(kPrintFailed));
  // The long deadline only while no other export waits behind this one.
  auto until = [&] {
    bool queue = waited || waitingExports.load() > 0;
    return asked + (queue ? deadlines.queued : deadlines.alone);
  };
  std::string id = addJob(std::move(content.data), std::move(content.parts));
  // Without auto=1, so the page never opens a print dialog of its own.
  std::string url = "http://" + listenAddress() + "/kit?job=" + id;
  auto path = printPDF(url, outputDir(), safeName(name, kIdentity.Title), until);
  if (!path) return path;
  openFile(*path);
  return path;
}

}  // namespace kavelin
