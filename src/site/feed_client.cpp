#include "site/feed_client.hpp"

#include <chrono>

#include "platform/http_client.hpp"
#include "platform/platform.hpp"
#include "shell/identity.hpp"

namespace kavelin {
namespace {

constexpr auto kFeedLimit = std::chrono::seconds(8);
constexpr int kFeedRedirects = 10;
constexpr std::size_t kFeedCap = 1024 * 1024;

// The body of a 200 reply, cut at the cap; a document cut there no longer parses.
Result<std::string> getDocument(const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  request.headers = {"Cache-Control: no-cache"};
  request.limit = kFeedLimit;
  request.maxBody = kFeedCap;
  request.maxRedirects = kFeedRedirects;
  platform::HttpReply reply = platform::httpExchange(request);
  if (!reply.answered) return fail("no answer from " + url);
  if (reply.status != 200) return fail(url + " answered " + std::to_string(reply.status));
  return std::move(reply.body);
}

std::string feedUrl(std::string_view file) {
  return siteRoot() + "apps/" + std::string(kIdentity.Slug) + "/" + std::string(file);
}

}  // namespace

std::string siteRoot() {
#ifdef KAVELIN_TEST_HOOKS
  // Test builds only: the feeds come from a server the tests start, on a port chosen at run
  // time. The released program reads no variable for this.
  std::string root = platform::env("KAVELIN_TEST_SITE_ROOT");
  if (!root.empty()) return root;
#endif
  return KAVELIN_SITE_ROOT;
}

std::string versionFileUrl() {
  return feedUrl("version.json");
}

std::string adsFileUrl() {
  return feedUrl("ads.json");
}

Status getJSON(const std::string& url, const std::vector<BodyField>& target) {
  auto document = getDocument(url);
  if (!document) return fail(document.error());
  if (!decodeJson(*document, target)) return fail(url + " is not the JSON expected");
  return {};
}

Status getJSON(const std::string& url, RawJson& target) {
  auto document = getDocument(url);
  if (!document) return fail(document.error());
  auto value = firstJsonValue(*document);
  if (!value) return fail(url + " is not JSON");
  target.text = std::string(*value);
  target.present = true;
  return {};
}

}  // namespace kavelin
