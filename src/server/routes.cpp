#include "server/routes.hpp"

#include <unordered_map>

#include "server/api_docs.hpp"
#include "server/api_put.hpp"
#include "server/api_site.hpp"
#include "server/api_store.hpp"
#include "server/frame.hpp"
#include "server/service_routes.hpp"
#include "shell/identity.hpp"
#include "shell/page.hpp"
#include "store/put_file.hpp"

#ifdef KAVELIN_TEST_HOOKS
#include <chrono>
#include <thread>

#include "docs/print_jobs.hpp"
#include "http/body.hpp"
#include "shell/liveness.hpp"
#endif

namespace kavelin {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

#ifdef KAVELIN_TEST_HOOKS
// Test builds only: POST {"ms": n} holds the busy counter raised for n milliseconds and then
// answers, as a long export does, so tests can watch the watchdog wait for it; with "pad": k the
// answer is {"pad": k spaces}, which a client that does not read takes a while to be sent.
Outcome holdBusy(http::Request& req) {
  std::int64_t ms = 0;
  std::int64_t pad = 0;
  if (auto read = decodeBody(req, {{"ms", &ms}, {"pad", &pad}}); !read)
    return Outcome::fail(read.error());
  if (ms < 0 || ms > 300000 || pad < 0 || pad > (64 << 20)) return Outcome::fail(kBadBody);
  {
    BusyScope hold;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  if (pad == 0) return Outcome::done();
  return Outcome::written("{\"pad\":\"" + std::string(static_cast<std::size_t>(pad), ' ') + "\"}");
}

// Test builds only: POST {"ms": n} moves the print jobs' clock n milliseconds forward, so tests
// can age a job past its two hours.
Outcome moveClock(http::Request& req) {
  std::int64_t ms = 0;
  if (auto read = decodeBody(req, {{"ms", &ms}}); !read) return Outcome::fail(read.error());
  if (ms < 0) return Outcome::fail(kBadBody);
  moveJobClock(std::chrono::milliseconds(ms));
  return Outcome::done();
}
#endif

}  // namespace

std::string_view frameName(const Frame& frame) {
  return std::visit(Overloaded{
                        [](const frames::Page&) { return std::string_view("page"); },
                        [](const frames::Api&) { return std::string_view("api"); },
                        [](const frames::ApiBody&) { return std::string_view("api+body"); },
                        [](const frames::Own&) { return std::string_view("own"); },
                        [](const frames::Bare&) { return std::string_view("bare"); },
                    },
                    frame);
}

std::vector<Route> routeTable(std::function<void()> quit) {
  auto page = std::make_shared<const std::string>(
      fillPage(pageAssets().PageTemplate, std::nullopt, std::nullopt));
  using namespace frames;
  return {
      {"/", Page{page}},
      {"/kit", Page{nullptr, serveKit}},
      {"/api/ping", Api{ping}},
      {"/api/put", Own{putFile, kPutBodyLimit}},
      {"/api/puts", Own{putFiles, kPutBodyLimit}},
      {"/api/space", Api{roomLeft}},
      {"/api/opendir", ApiBody{openDir}},
      {"/api/state", Api{state}},
      {"/api/accept", Api{accept}},
      {"/api/draft", ApiBody{saveDraft}},
      {"/api/data", ApiBody{saveData}},
      {"/api/backupfile", ApiBody{exportWorkFile}},
      {"/api/csv", ApiBody{saveCSV}},
      {"/api/backups", Api{listBackups}},
      {"/api/backupread", Api{readBackup}},
      {"/api/print", ApiBody{openPrintWindow}},
      {"/api/pdf", ApiBody{savePDF}},
      {"/api/docx", ApiBody{saveDocx}},
      {"/api/folder", Api{folder}},
      {"/api/link", ApiBody{link}},
      {"/api/news", Api{getNews}},
      {"/api/adseen", ApiBody{markAdSeen}},
      {"/api/quit", Api{quitRoute(std::move(quit))}},
      {"/api/hold", Api{holdOpen}},
      {"/gosite", Bare{goSite}},
      {"/alive", Bare{alive}},
  };
}

http::Handler framed(const Route& route) {
  return std::visit(Overloaded{
                        [&](const frames::Page& f) {
                          if (f.made) return pageRoute(route.path, f.made);
                          return pageRoute(route.path,
                                           [page = f.page] { return std::string_view(*page); });
                        },
                        [](const frames::Api& f) { return apiRoute(f.operation); },
                        [](const frames::ApiBody& f) { return apiRoute(f.operation); },
                        [](const frames::Own& f) { return ownRoute(f.operation, f.bodyLimit); },
                        [](const frames::Bare& f) { return bareRoute(f.action); },
                    },
                    route.frame);
}

http::Handler handler(std::function<void()> quit) {
  auto table = std::make_shared<std::unordered_map<std::string_view, http::Handler>>();
  http::Handler root;
  for (const auto& route : routeTable(std::move(quit))) {
    http::Handler serve = framed(route);
    if (route.path == "/") root = serve;
    table->emplace(route.path, std::move(serve));
  }
#ifdef KAVELIN_TEST_HOOKS
  // Not a row of the table: the table lists only what the program itself serves.
  table->emplace("/test/busy", apiRoute(holdBusy));
  table->emplace("/test/clock", apiRoute(moveClock));
#endif
  return entry([table, root](http::Request& req) -> http::Reply {
    auto found = table->find(req.path);
    return found != table->end() ? found->second(req) : root(req);
  });
}

}  // namespace kavelin
