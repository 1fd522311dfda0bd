#include "app/startup.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/handoff.hpp"
#include "platform/http_client.hpp"
#include "platform/platform.hpp"
#include "server/routes.hpp"
#include "server/transport.hpp"
#include "shell/identity.hpp"
#include "shell/liveness.hpp"
#include "shell/patterns.hpp"
#include "shell/token.hpp"
#include "shell/window.hpp"

namespace kavelin {
namespace {

constexpr auto kHeaderLimit = std::chrono::seconds(10);
constexpr auto kFirstWindowDelay = std::chrono::milliseconds(150);
constexpr char kCannotStart[] = "התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב.";

std::string addressFor(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

int preferredPort() {
#ifdef KAVELIN_TEST_HOOKS
  // Test builds only: lets tests that do not exercise the fixed port run side by side.
  std::string port = platform::env("KAVELIN_TEST_PORT");
  if (!port.empty()) return std::stoi(port);
#endif
  return kIdentity.Port;
}

void openFirstWindow(std::string url) {
  std::this_thread::sleep_for(kFirstWindowDelay);
  openApp(url, 1400, 900, true);
}

}  // namespace

void run() {
  // The HTTP client's set-up is not thread-safe: it must run before any task starts.
  platform::initHttpClient();
  // Every connection and every copy holds files open; the usual soft limit is far below what
  // the system allows.
  platform::raiseOpenFileLimit();
  pageToken();
  patterns();

  int port = preferredPort();
  setListenAddress(addressFor(port));
  std::unique_ptr<http::Listener> listener = http::Listener::open(port);
  if (!listener) {
    Handoff outcome = handOver(listenAddress(), port, listener);
    if (outcome == Handoff::startOver) return;
    if (outcome == Handoff::none) listener.reset();
  }
  if (!listener) {
    listener = http::Listener::open(0);
    if (!listener) {
      messageBox(kCannotStart);
      return;
    }
  }
  setListenAddress(addressFor(listener->port()));

  std::string url = "http://" + listenAddress() + "/";
  platform::runDetached([url] { openFirstWindow(url); });
  http::Handler serve = handler(quitProcess);
  platform::runDetached(watchWindows);

  std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  listener->serve(serve, kHeaderLimit);
}

}  // namespace kavelin
