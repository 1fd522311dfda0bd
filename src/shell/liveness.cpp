#include "shell/liveness.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kavelin {
namespace {

// A clock that does not jump when the system's date is changed.
using Clock = std::chrono::steady_clock;

constexpr auto kCheckEvery = std::chrono::seconds(5);
constexpr auto kIdleLimit = std::chrono::seconds(45);

std::mutex lastSeenLock;
Clock::time_point lastSeen = Clock::now();  // GUARDED_BY(lastSeenLock); process start

std::mutex busyLock;
std::int32_t busyCount = 0;  // GUARDED_BY(busyLock)

Clock::duration sinceLastSeen() {
  std::lock_guard<std::mutex> hold(lastSeenLock);
  return Clock::now() - lastSeen;
}

}  // namespace

void seen() {
  std::lock_guard<std::mutex> hold(lastSeenLock);
  lastSeen = Clock::now();
}

void setBusy(std::int32_t amount) {
  std::lock_guard<std::mutex> hold(busyLock);
  busyCount += amount;
}

bool busy() {
  std::lock_guard<std::mutex> hold(busyLock);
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
