// Linux implementation of the platform seam. The Windows folders and programs have these
// stand-ins: AppData is $XDG_CONFIG_HOME, LocalAppData is $XDG_DATA_HOME, the shell's Documents
// folder is XDG_DOCUMENTS_DIR, rundll32 and explorer are xdg-open, MessageBoxW is zenity.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>

#include "platform/platform.hpp"

extern char** environ;

namespace kavelin::platform {
namespace {

std::string homeJoined(const char* rest) {
  std::string home = env("HOME");
  return home.empty() ? std::string() : home + rest;
}

// Finds a program on PATH the way execvp would; empty when it is not there.
std::string findOnPath(const std::string& name) {
  std::string path = env("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." from user-dirs.dirs, as xdg-user-dir does.
std::string xdgDocumentsDir() {
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty()) config = homeJoined("/.config");
  if (config.empty()) return {};
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.rfind("$HOME", 0) == 0) {
      std::string home = env("HOME");
      if (home.empty()) return {};
      value = home + value.substr(5);
    }
    if (value.empty() || value.front() != '/') return {};
    return value;
  }
  return {};
}

// The environment of this process with TMPDIR set to the folder, for a child whose temporary
// files belong in it.
std::vector<std::string> environmentWithTemp(const std::string& tempFolder) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) vars.emplace_back(*e);
  }
  vars.push_back("TMPDIR=" + tempFolder);
  return vars;
}

// Spawns with stdio on /dev/null, no inherited descriptors (an accepted socket must not leak
// into a browser that outlives the request) and default signal handling; in the environment of
// this process, or in the one given.
pid_t spawn(const std::vector<std::string>& argv, bool ownGroup,
            const std::vector<std::string>* environment = nullptr) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<char*> vars;
  char** envp = environ;
  if (environment) {
    vars.reserve(environment->size() + 1);
    for (const auto& v : *environment) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    envp = vars.data();
  }

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void reapInBackground(pid_t pid) {
  try {
    std::thread([pid] { reap(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (the memory is gone): wait here rather than end the program or leave
    // a zombie. What is started this way hands its work on and ends soon.
    reap(pid);
  }
}

}  // namespace

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string roamingDataDir() {
  std::string dir = env("XDG_CONFIG_HOME");
  return dir.empty() ? homeJoined("/.config") : dir;
}

std::string localDataDir() {
  std::string dir = env("XDG_DATA_HOME");
  return dir.empty() ? homeJoined("/.local/share") : dir;
}

std::string tempDir() {
  std::string dir = env("TMPDIR");
  return dir.empty() ? std::string("/tmp") : dir;
}

std::string knownDocumentsDir() {
  return xdgDocumentsDir();
}

std::string homeDir() {
  return env("HOME");
}

void randomBytes(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::vector<std::string> appBrowserCandidates() {
  static const char* const names[] = {"microsoft-edge", "microsoft-edge-stable",
                                      "chromium",       "chromium-browser",
                                      "google-chrome",  "google-chrome-stable"};
  std::vector<std::string> found;
  for (const char* name : names) {
    std::string path = findOnPath(name);
    if (!path.empty()) found.push_back(path);
  }
  return found;
}

bool runningAsRoot() {
  return ::geteuid() == 0;
}

void startDetachedTask(std::unique_ptr<DetachedTask> task) {
  std::thread([task = std::move(task)] { task->run(); }).detach();
}

bool startDetached(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, false);
  if (pid < 0) return false;
  reapInBackground(pid);
  return true;
}

std::optional<int> runUntil(const std::vector<std::string>& argv,
                            const std::function<std::chrono::steady_clock::time_point()>& until,
                            const std::string& tempFolder) {
  std::vector<std::string> environment;
  if (!tempFolder.empty()) environment = environmentWithTemp(tempFolder);
  pid_t pid = spawn(argv, true, tempFolder.empty() ? nullptr : &environment);
  if (pid < 0) return std::nullopt;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool finished = false;
  if (pidfd >= 0) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until() - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{pidfd, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min(left, kDeadlineCheck).count()));
      if (rc > 0) {
        finished = true;
        break;
      }
      if (rc < 0 && errno != EINTR) break;
      // 0: the slice is over; the deadline is asked for again.
    }
    ::close(pidfd);
  }
  // The whole group, also after the program ended in time: helpers it left running are ended
  // with it. Until the program is reaped its id stays taken, so the group is still its own.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void openWithDefault(const std::string& target) {
  startDetached({"xdg-open", target});
}

void showInFolder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  startDetached({"xdg-open", folder.empty() ? std::string(".") : folder});
}

void showMessage(const std::string& text, const std::string& caption) {
  if (!findOnPath("zenity").empty()) {
    pid_t pid = spawn({"zenity", "--info", "--title=" + caption, "--text=" + text}, false);
    if (pid >= 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
  }
  std::cerr << caption << ": " << text << std::endl;
}

void makeListenerExclusive(std::uintptr_t socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::tm localTime(std::time_t when) {
  std::tm out{};
  ::localtime_r(&when, &out);
  return out;
}

}  // namespace kavelin::platform
