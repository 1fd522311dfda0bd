#include "server/routes.hpp"

#include <memory>
#include <unordered_map>

#include "server/frame.hpp"
#include "server/page.hpp"
#include "server/service_routes.hpp"
#include "shell/identity.hpp"
#include "store/csv_export.hpp"
#include "store/put_file.hpp"
#include "store/work_data.hpp"

#ifdef KAVELIN_TEST_HOOKS
#include <chrono>
#include <thread>

#include "server/body.hpp"
#include "shell/liveness.hpp"
#endif

namespace kavelin {
namespace {

http::Handler rootRoute(std::shared_ptr<const std::string> page) {
  return [page](http::Request& req) -> http::Reply {
    if (req.path != "/") return plainError(404, "404 page not found");
    http::Reply reply;
    writePage(reply, *page);
    return reply;
  };
}

#ifdef KAVELIN_TEST_HOOKS
// Test builds only: POST {"ms": n} holds the busy counter raised for n milliseconds and then
// answers, as a long export does, so tests can watch the watchdog wait for it.
Outcome holdBusy(http::Request& req) {
  std::int64_t ms = 0;
  if (auto error = decodeBody(req, {{"ms", &ms}})) return Outcome::fail(*error);
  if (ms < 0 || ms > 300000) return Outcome::fail(std::string(kBadBody));
  BusyScope hold;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return Outcome::done();
}
#endif

}  // namespace

std::vector<Route> routeTable(std::function<void()> quit) {
  auto page = std::make_shared<const std::string>(
      fillPage(pageAssets().PageTemplate, std::nullopt, std::nullopt));
  return {
      {"/", "page", rootRoute(page)},
      {"/api/ping", "api", apiRoute(ping)},
      {"/api/put", "own", putFile},
      {"/api/opendir", "api+body", apiRoute(openDir)},
      {"/api/state", "api", apiRoute(state)},
      {"/api/accept", "api", apiRoute(accept)},
      {"/api/draft", "api+body", apiRoute(saveDraft)},
      {"/api/data", "api+body", apiRoute(saveData)},
      {"/api/backupfile", "api+body", apiRoute(exportWorkFile)},
      {"/api/csv", "api+body", apiRoute(saveCSV)},
      {"/api/backups", "api", apiRoute(listBackups)},
      {"/api/backupread", "api", apiRoute(readBackup)},
      {"/api/folder", "api", apiRoute(folder)},
      {"/api/link", "api+body", apiRoute(link)},
      {"/api/quit", "api", apiRoute(quitRoute(std::move(quit)))},
      {"/gosite", "bare", bareRoute(goSite)},
      {"/alive", "bare", bareRoute(alive)},
  };
}

http::Handler handler(std::function<void()> quit) {
  auto table = std::make_shared<std::unordered_map<std::string_view, http::Handler>>();
  http::Handler root;
  for (auto& route : routeTable(std::move(quit))) {
    if (route.path == "/") root = route.serve;
    table->emplace(route.path, std::move(route.serve));
  }
#ifdef KAVELIN_TEST_HOOKS
  // Not a row of the table: the table lists only what the program itself serves.
  table->emplace("/test/busy", apiRoute(holdBusy));
#endif
  http::Handler routes = [table, root](http::Request& req) -> http::Reply {
    auto found = table->find(req.path);
    return found != table->end() ? found->second(req) : root(req);
  };
  return [routes](http::Request& req) { return hostCheck(req, routes); };
}

}  // namespace kavelin
