#include "server/service_routes.hpp"

#include <chrono>
#include <thread>

#include "http/body.hpp"
#include "http/segments.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"
#include "shell/liveness.hpp"
#include "shell/window.hpp"
#include "store/prefs.hpp"
#include "store/safe_names.hpp"
#include "store/stored_json.hpp"
#include "store/work_data.hpp"
#include "text/json.hpp"

namespace kavelin {
namespace {

constexpr std::string_view kBadLink = "קישור לא תקין";

// Long enough for the reply to leave before the process ends; the caller is a start of
// another version waiting to take the port over.
constexpr auto kQuitDelay = std::chrono::milliseconds(300);

// Only the web is handed to the browser: other schemes (file:, javascript:, a program's own
// protocol) would let a page start things on the person's machine.
bool isHttps(std::string_view url) {
  return url.substr(0, 8) == "https://";
}

}  // namespace

Outcome ping(http::Request&) {
  return Outcome::done();
}

Outcome state(http::Request&) {
  Prefs prefs = currentPrefs();
  auto data = storedJson(dataPath());
  auto draft = storedJson(draftPath());
  // Members in name order, as every map the server writes.
  return Outcome::written(JsonRecord()
                              .raw("data", data ? *data : "null")
                              .field("docs", outputDir())
                              .raw("draft", draft ? *draft : "null")
                              .field("folder", std::string(kIdentity.FolderName))
                              .field("prefs", prefsRecord(prefs))
                              .field("version", std::string(kIdentity.Version))
                              .text());
}

Outcome accept(http::Request&) {
  if (auto saved = changePrefs([](Prefs& prefs) { prefs.Accepted = true; }); !saved) {
    return Outcome::fail(saved.error());
  }
  return Outcome::done();
}

Operation quitRoute(std::function<void()> quit) {
  return [quit = std::move(quit)](http::Request&) {
    std::thread([quit] {
      std::this_thread::sleep_for(kQuitDelay);
      quit();
    }).detach();
    return Outcome::done();
  };
}

Outcome link(http::Request& req) {
  std::string url;
  if (auto read = decodeBody(req, {{"url", &url}}); !read) return Outcome::fail(read.error());
  if (!isHttps(url)) return Outcome::fail(kBadLink);
  openBrowser(url);
  return Outcome::done();
}

Outcome folder(http::Request&) {
  openFile(outputDir());
  return Outcome::done();
}

Outcome openDir(http::Request& req) {
  Json sub;
  if (auto read = decodeBody(req, {{"sub", &sub}}); !read) return Outcome::fail(read.error());
  auto segments = segmentsOf(sub);
  if (!segments) return Outcome::fail(segments.error());
  std::string path = safeDir(outputDir(), *segments);
  openFile(path);
  return Outcome::value(Json::object({{"path", path}}));
}

Outcome holdOpen(http::Request& req) {
  BusyScope hold;
  if (req.body) req.body->awaitHangUp();
  return Outcome::done();
}

void alive(http::Request&) {}

void goSite(http::Request&) {
  openBrowser(KAVELIN_SITE_ROOT);
}

}  // namespace kavelin
