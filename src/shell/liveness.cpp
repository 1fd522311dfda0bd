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

Mutex lastSeenLock;
Clock::time_point lastSeen KAVELIN_GUARDED_BY(lastSeenLock) = Clock::now();  // process start

Mutex busyLock;
std::int32_t busyCount KAVELIN_GUARDED_BY(busyLock) = 0;

Clock::duration sinceLastSeen() {
  Hold hold(lastSeenLock);
  return Clock::now() - lastSeen;
}

}  // namespace

void seen() {
  Hold hold(lastSeenLock);
  lastSeen = Clock::now();
}

void setBusy(std::int32_t amount) {
  Hold hold(busyLock);
  busyCount += amount;
}

bool busy() {
  Hold hold(busyLock);
  return busyCount > 0;
}

void watchWindows() {
  for (;;) {
    std::this_thread::sleep_for(kCheckEvery);
    // The LastSeen lock is released inside sinceLastSeen before busy takes its own.
    if (sinceLastSeen() > kIdleLimit && !busy()) quitProcess();
  }
}

void quitProcess() {
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace kavelin
