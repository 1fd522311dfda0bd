// The one seam between Kavelin and the operating system. posix.cpp and win32.cpp implement it;
// the build picks one. Rules shared by both systems (fallbacks, argument lists) live in the
// callers, so each implementation stays a thin wrapper over system calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kavelin::platform {

// The value of an environment variable; empty when it is unset or empty.
std::string env(const char* name);

// The per-user roaming application data folder (AppData); empty when the system defines none.
std::string roamingDataDir();
// The per-user local application data folder (LocalAppData); empty when none is defined.
std::string localDataDir();
// The folder the system reports for temporary files; never empty.
std::string tempDir();
// The person's Documents folder as the desktop shell reports it; empty when it reports none.
std::string knownDocumentsDir();
// The person's home folder (USERPROFILE); empty when it is not defined.
std::string homeDir();

// Fills the buffer from the system's cryptographic random source. Never fails: a process that
// cannot get random bytes ends, since a guessable page token would be worse.
void randomBytes(void* buffer, std::size_t size);

// Where the program window's browser may be, in the order to try. The caller takes the first
// that exists. On Windows these are the three msedge.exe places; elsewhere Chromium-family
// browsers found on the program search path.
std::vector<std::string> appBrowserCandidates();
// True when the process runs as root, which Chromium refuses without --no-sandbox. Always false
// on Windows: Edge keeps its sandbox under an administrator's account too.
bool runningAsRoot();

// Work for a thread of its own, which nobody joins.
class DetachedTask {
 public:
  virtual ~DetachedTask() = default;
  virtual void run() = 0;
};
// Runs the task on a new thread and returns at once; the thread ends with the task. Throws
// std::system_error when no thread can be started (the task is then destroyed unrun), as
// std::thread does. On Windows the thread is the system's own rather than a detached
// std::thread: the thread library there gives the record of a thread that ends before it is
// detached back for reuse while that thread is still on its way out, and a thread started in
// that moment can be left with a record freed under it, on which it later hangs for good.
void startDetachedTask(std::unique_ptr<DetachedTask> task);

// runDetached([...] { ... }): any callable, move-only ones too, as a DetachedTask.
template <class Fn>
void runDetached(Fn fn) {
  struct Task final : DetachedTask {
    explicit Task(Fn f) : fn(std::move(f)) {}
    void run() override { fn(); }
    Fn fn;
  };
  startDetachedTask(std::make_unique<Task>(std::move(fn)));
}

// Starts a program with each argument passed separately, never through a shell, with standard
// input and output on the null device and no inherited handles. Does not wait; the child is
// reaped in the background. A program without a slash is looked up on the search path.
// Returns false when the program could not be started.
bool startDetached(const std::vector<std::string>& argv);

// Starts a program as startDetached does, in a process group (on Windows a job) of its own, with
// its temporary files in tempFolder when that is not empty (TMPDIR here; TEMP and TMP on
// Windows), and waits for it until the deadline. Then the processes it started that are still
// running are killed, whether it ended in time or not, and so is the program itself past the
// deadline. Returns the exit status when the program ended by itself in time; nothing when it
// could not be started, was killed, or ended by a signal. The deadline may move while the
// program runs: until() is asked for it again at least every kDeadlineCheck.
inline constexpr std::chrono::milliseconds kDeadlineCheck{100};
std::optional<int> runUntil(const std::vector<std::string>& argv,
                            const std::function<std::chrono::steady_clock::time_point()>& until,
                            const std::string& tempFolder = {});
// runUntil with a deadline that stays where it is.
inline std::optional<int> runWithDeadline(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds deadline,
                                          const std::string& tempFolder = {}) {
  auto until = std::chrono::steady_clock::now() + deadline;
  return runUntil(
      argv, [until] { return until; }, tempFolder);
}

// Hands a URL, file or folder to the desktop's default handler.
void openWithDefault(const std::string& target);
// Opens a file manager window on the folder that holds the file, with the file selected where
// the system can do that.
void showInFolder(const std::string& path);
// Shows a modal message with the caption and returns once it is dismissed.
void showMessage(const std::string& text, const std::string& caption);

// Sets the option that keeps any other socket from binding a listener's port while a
// restarted program can still bind at once (SO_REUSEADDR here, SO_EXCLUSIVEADDRUSE on Windows).
void makeListenerExclusive(std::uintptr_t socket);

// Raises the process's limit of open files to the most the system allows it, so that many
// connections at once cannot leave a copy without a file to write to.
void raiseOpenFileLimit();

// The calendar date and time of day of a moment (seconds since 1970) in the local time zone.
std::tm localTime(std::time_t when);

}  // namespace kavelin::platform
