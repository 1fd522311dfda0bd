#include "shell/instance.hpp"

#include <chrono>
#include <string_view>

#include "platform/http_client.hpp"
#include "shell/identity.hpp"
#include "shell/patterns.hpp"

namespace kavelin {
namespace {

// The whole exchange, connecting included: a program that holds the port but never answers
// must not keep start-up waiting.
constexpr auto kExchangeLimit = std::chrono::milliseconds(3000);
// The organizer page is far smaller; a server that streams without end is cut here.
constexpr std::size_t kPageLimit = 8 * 1024 * 1024;

std::string firstGroup(const RE2& pattern, std::string_view text) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &group)) return {};
  return std::string(group.data(), group.size());
}

}  // namespace

RunningInstance instanceFromPage(std::string_view page) {
  const Patterns& p = patterns();
  RunningInstance found;
  if (firstGroup(p.appPattern, page) != kIdentity.AppId) return found;
  found.found = true;
  found.version = firstGroup(p.versionPattern, page);
  found.token = firstGroup(p.tokenPattern, page);
  return found;
}

RunningInstance running(const std::string& address) {
  platform::HttpRequest probe;
  probe.url = "http://" + address + "/";
  probe.limit = kExchangeLimit;
  probe.maxBody = kPageLimit;
  probe.direct = true;
  platform::HttpReply reply = platform::httpExchange(probe);
  if (!reply.answered) return {};
  return instanceFromPage(reply.body);
}

void askToQuit(const std::string& address, const std::string& token) {
  platform::HttpRequest quit;
  quit.url = "http://" + address + "/api/quit";
  quit.body = "{}";
  // The token comes from the page's token line, so it holds hexadecimal digits only.
  quit.headers = {"X-Token: " + token};
  quit.limit = kExchangeLimit;
  quit.direct = true;
  platform::httpExchange(quit);
}

}  // namespace kavelin
