#include "docs/print_page.hpp"

#include "docs/print_jobs.hpp"
#include "platform/platform.hpp"
#include "shell/identity.hpp"
#include "shell/window.hpp"

namespace kavelin {

Outcome openPrintWindow(http::Request& req) {
  auto body = decodeJobBody(req);
  if (!body) return Outcome::fail(body.error());
  std::string id = addJob(std::move(body->data), std::move(body->parts));
  std::string url = "http://" + listenAddress() + "/kit?auto=1&job=" + id;
  // The reply goes out at once; the window follows on its own task.
  platform::runDetached([url] { openApp(url, 1000, 800, true); });
  return Outcome::done();
}

http::Reply serveKit(http::Request& req, const KitPage& kitPage) {
  std::optional<job> found = getJob(req.queryParam("job"));
  if (!found) return plainError(404, kJobGone);
  http::Reply reply;
  writePage(reply, kitPage(found->Data, found->Parts));
  return reply;
}

}  // namespace kavelin
