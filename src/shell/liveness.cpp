#include "shell/liveness.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/locks.hpp"

namespace kavelin {
namespace {

// A clock that does not jump when the system's date is changed.
using Clock = std::chrono::steady_clock;

constexpr auto kCheckEvery = std::chrono::seconds(5);
constexpr auto kIdleLimit = std::chrono::seconds(45);

Mutex LastSeenLock;
Clock::time_point LastSeen KAVELIN_GUARDED_BY(LastSeenLock) = Clock::now();  // process start

Mutex BusyCountLock;
std::int32_t BusyCount KAVELIN_GUARDED_BY(BusyCountLock) = 0;

Clock::duration sinceLastSeen() {
  Hold hold(LastSeenLock);
  return Clock::now() - LastSeen;
}

}  // namespace

void seen() {
  Hold hold(LastSeenLock);
  LastSeen = Clock::now();
}

void setBusy(std::int32_t amount) {
  Hold hold(BusyCountLock);
  BusyCount += amount;
}

bool busy() {
  Hold hold(BusyCountLock);
  return BusyCount > 0;
}

void watchWindows() {
  for (;;) {
    std::this_thread::sleep_for(kCheckEvery);
    // LastSeenLock is released inside sinceLastSeen before busy takes BusyCountLock.
    if (sinceLastSeen() > kIdleLimit && !busy()) quitProcess();
  }
}

void quitProcess() {
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace kavelin
