// Signs of life: the program has no window of its own, so it ends itself when its pages stop
// talking to it, unless a long operation holds it open.
#pragma once

#include <cstdint>

namespace kavelin {

// Sets LastSeen to now. Called for every request the Host check admits. Takes LastSeenLock.
void seen();
// Adds the amount to BusyCount: +1 when a long operation begins, -1 on every way out of it.
// Takes BusyCountLock.
void setBusy(std::int32_t amount);
// Whether BusyCount is above 0. Takes BusyCountLock.
bool busy();
// Every 5 seconds: ends the process with status 0 once more than 45 seconds have passed since
// LastSeen while nothing is busy. Never returns.
[[noreturn]] void watchWindows();

// Ends the process at once with status 0; nothing is saved at exit, since every stored file is
// written when it changes.
[[noreturn]] void quitProcess();

// Holds BusyCount raised for its lifetime, so no way out of an operation forgets to lower it.
class BusyScope {
 public:
  BusyScope() { setBusy(1); }
  ~BusyScope() { setBusy(-1); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

}  // namespace kavelin
