#include "shell/instance.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "shell/identity.hpp"
#include "shell/patterns.hpp"
#include "shell/window.hpp"

namespace kavelin {
namespace {

// The whole exchange, connecting included: a program that holds the port but never answers
// must not keep start-up waiting.
constexpr long kExchangeLimitMs = 3000;
// The organizer page is far smaller; a server that streams without end is cut here.
constexpr std::size_t kPageLimit = 8 * 1024 * 1024;
// The running instance ends 300 ms after it answers the quit request; 40 tries allow 10 s.
constexpr int kBindAttempts = 40;
constexpr auto kBindPause = std::chrono::milliseconds(250);

struct Reply {
  std::string body;
  bool headersDone = false;
};

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  std::size_t n = size * count;
  std::size_t room = kPageLimit - reply->body.size();
  reply->body.append(data, std::min(n, room));
  // Returning less than n stops the transfer; what was kept is the page.
  return n <= room ? n : 0;
}

std::size_t noteHeader(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") static_cast<Reply*>(user)->headersDone = true;
  return size * count;
}

std::size_t dropBody(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

// The options both exchanges share. The address is a loopback one: a proxy configured in the
// environment must not see the request, and a time-out must not raise a signal in a process
// with other threads.
void loopbackExchange(Easy& easy, const std::string& url) {
  curl_easy_setopt(easy.handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.handle, CURLOPT_PROXY, "");
  curl_easy_setopt(easy.handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT_MS, kExchangeLimitMs);
}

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
  Easy easy;
  if (!easy.handle) return {};
  Reply reply;
  loopbackExchange(easy, "http://" + address + "/");
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy.handle, CURLOPT_HEADERFUNCTION, noteHeader);
  curl_easy_setopt(easy.handle, CURLOPT_HEADERDATA, &reply);
  curl_easy_perform(easy.handle);
  // Once the reply's headers are in, a failure while reading the body (the cap, the time
  // limit, a dropped connection) only ends the page at what was read.
  if (!reply.headersDone) return {};
  return instanceFromPage(reply.body);
}

void askToQuit(const std::string& address, const std::string& token) {
  Easy easy;
  if (!easy.handle) return;
  loopbackExchange(easy, "http://" + address + "/api/quit");
  // The token comes from the page's token line, so it holds hexadecimal digits only.
  std::string tokenHeader = "X-Token: " + token;
  easy.headers = curl_slist_append(easy.headers, tokenHeader.c_str());
  // libcurl would otherwise label the body as a form.
  easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDSIZE, 2L);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, dropBody);
  curl_easy_perform(easy.handle);
}

Handoff handOver(const std::string& address, int port, std::unique_ptr<http::Listener>& listener) {
  listener.reset();
  RunningInstance other = running(address);
  if (other.found && other.version == kIdentity.Version) {
    openApp("http://" + address + "/", 1400, 900, true);
    return Handoff::startOver;
  }
  // Older or newer alike: the version that starts last is the one the person chose.
  if (other.found && !other.token.empty()) {
    askToQuit(address, other.token);
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
      std::this_thread::sleep_for(kBindPause);
      listener = http::Listener::open(port);
      if (listener) return Handoff::listening;
    }
  }
  return Handoff::none;
}

}  // namespace kavelin
