#include "docs/print_page.hpp"

#include <optional>
#include <thread>

#include "shell/identity.hpp"
#include "shell/page.hpp"
#include "shell/window.hpp"

namespace kavelin {

void printInWindow(JobContent content) {
  std::string id = addJob(std::move(content.data), std::move(content.parts));
  std::string url = "http://" + listenAddress() + "/kit?auto=1&job=" + id;
  // The reply goes out at once; the window follows on its own task.
  std::thread([url] { openApp(url, 1000, 800, true); }).detach();
}

Result<std::string> printPage(const std::string& id) {
  std::optional<PrintJob> found = getJob(id);
  if (!found) return fail(std::string(kJobGone));
  return fillPage(pageAssets().KitTemplate, found->Data, found->Parts);
}

}  // namespace kavelin
