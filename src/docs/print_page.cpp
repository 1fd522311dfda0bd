#include "docs/print_page.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "base/locks.hpp"
#include "docs/pdf.hpp"
#include "platform/platform.hpp"
#include "shell/identity.hpp"
#include "shell/page.hpp"
#include "shell/window.hpp"

namespace kavelin {
namespace {

// When the last print window was opened, guarded by WindowLock.
Mutex WindowLock;
std::optional<std::chrono::steady_clock::time_point> lastWindow KAVELIN_GUARDED_BY(WindowLock);

// Whether a window may open now; if so, now is the time of the last one.
bool windowTurn() KAVELIN_EXCLUDES(WindowLock) {
  Hold hold(WindowLock);
  auto now = std::chrono::steady_clock::now();
  if (lastWindow && now - *lastWindow < kWindowSpacing) return false;
  lastWindow = now;
  return true;
}

}  // namespace

Status printInWindow(JobContent content) {
  if (!windowTurn()) return fail(std::string(kPrintFailed));
  std::string id = addJob(std::move(content.data), std::move(content.parts));
  std::string url = "http://" + listenAddress() + "/kit?auto=1&job=" + id;
  // The reply goes out at once; the window follows on its own task.
  try {
    platform::runDetached([url] { openApp(url, 1000, 800, true); });
  } catch (const std::system_error&) {
    return fail(std::string(kPrintFailed));
  }
  return {};
}

Result<std::string> printPage(const std::string& id) {
  std::optional<PrintJob> found = getJob(id);
  if (!found) return fail(std::string(kJobGone));
  return fillPage(pageAssets().KitTemplate, found->Data, found->Parts);
}

}  // namespace kavelin
