#include "app/handoff.hpp"

#include <chrono>
#include <thread>

#include "shell/identity.hpp"
#include "shell/instance.hpp"
#include "shell/window.hpp"

namespace kavelin {
namespace {

// The running instance ends 300 ms after it answers the quit request; 40 tries allow 10 s.
constexpr int kBindAttempts = 40;
constexpr auto kBindPause = std::chrono::milliseconds(250);

}  // namespace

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
