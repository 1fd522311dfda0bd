// Windows implementation of the platform seam. Texts cross into the system as UTF-16. The shell
// and message box functions come from shell32, ole32 and user32, which are loaded on first use
// from the system folder: the program imports neither, and a DLL of the same name beside the
// program is never picked up.
// winsock2.h must come before windows.h, and bcrypt.h after it.
#include <winsock2.h>

#include <windows.h>

#include <bcrypt.h>
#include <process.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <system_error>

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "platform/win32_text.hpp"

namespace kavelin::platform {
namespace {

using win32::narrow;
using win32::widen;

// {FDD39AD0-238F-46AF-ADB4-6C85480369C7}, the known-folder identifier of Documents.
constexpr GUID kDocumentsFolder = {
    0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
// The longest path text the shell returns that is converted.
constexpr std::size_t kMaxKnownFolderUnits = 32768;

// The OK button only, the information icon, the text aligned right and read right to left.
constexpr UINT kMessageStyle = MB_OK | MB_ICONINFORMATION | MB_RIGHT | MB_RTLREADING;
static_assert(kMessageStyle == 1572928);

// Past the deadline a killed program gets this long to be gone before the wait gives up.
constexpr DWORD kKillWaitMs = 10000;

using GetKnownFolderPathFn = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
using TaskMemFreeFn = void(WINAPI*)(LPVOID);
using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// A function of a system library, loaded from the system folder only; null when either is
// missing. The library stays loaded for the life of the process.
template <class Fn>
Fn systemFunction(const wchar_t* library, const char* name) {
  HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  FARPROC found = ::GetProcAddress(module, name);
  // Through the one function type that converts to every other without a warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(found));
}

bool hasSeparator(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

// Finds a program on PATH as the system would for a bare name; empty when it is not there.
// Only PATH is searched, never the program's own or the current folder, so a file planted
// beside Kavelin.exe cannot stand in for a system program.
std::string findProgram(const std::string& name) {
  if (hasSeparator(name)) return name;
  std::vector<std::string> names{name};
  if (name.find('.') == std::string::npos) names.push_back(name + ".exe");
  std::string path = env("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    start = end + 1;
    if (dir.empty()) continue;
    for (const auto& candidate : names) {
      std::string full = joinPath(dir, candidate);
      if (isFile(full)) return full;
    }
  }
  return {};
}

// One argument in the form that CommandLineToArgvW and the C runtime read back as it was:
// quoted when it holds white space or a quote (or is empty), with the backslashes before a
// quote, and before the closing quote, doubled.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring commandLine(const std::string& program, const std::vector<std::string>& argv) {
  std::wstring line = quoteArgument(widen(program));
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    line += quoteArgument(widen(argv[i]));
  }
  return line;
}

enum class Window { shown, hidden };

// Starts the program directly, never through a shell, with no handle of this process inherited
// (an accepted connection must not live on in a browser that outlives the request).
std::optional<PROCESS_INFORMATION> start(const std::vector<std::string>& argv, Window window,
                                         DWORD flags, wchar_t* environment = nullptr) {
  if (argv.empty()) return std::nullopt;
  std::string program = findProgram(argv[0]);
  if (program.empty()) return std::nullopt;
  std::wstring application = widen(program);
  std::wstring line = commandLine(program, argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = window == Window::hidden ? SW_HIDE : SW_SHOWNORMAL;
  // A console program started hidden gets no console window either.
  if (window == Window::hidden) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION started{};
  if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                        environment, nullptr, &startup, &started)) {
    return std::nullopt;
  }
  return started;
}

// The environment block of this process with TEMP and TMP set to the folder (each variable
// "NAME=value" and a NUL, then one more NUL), for a child whose temporary files belong in it.
std::wstring environmentWithTemp(const std::string& tempFolder) {
  std::wstring block;
  if (wchar_t* vars = ::GetEnvironmentStringsW()) {
    for (const wchar_t* v = vars; *v != L'\0'; v += std::wcslen(v) + 1) {
      if (::_wcsnicmp(v, L"TEMP=", 5) == 0 || ::_wcsnicmp(v, L"TMP=", 4) == 0) continue;
      block.append(v);
      block.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(vars);
  }
  std::wstring folder = widen(tempFolder);
  for (const wchar_t* name : {L"TEMP=", L"TMP="}) {
    block += name;
    block += folder;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

bool startWithWindow(const std::vector<std::string>& argv, Window window) {
  auto started = start(argv, window, 0);
  if (!started) return false;
  // Nothing to reap on Windows: letting go of the handles is all.
  ::CloseHandle(started->hThread);
  ::CloseHandle(started->hProcess);
  return true;
}

DWORD millisUntil(std::chrono::steady_clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  until - std::chrono::steady_clock::now())
                  .count();
  if (left <= 0) return 0;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

int dayOfYear(const SYSTEMTIME& t) {
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int year = t.wYear;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return before[t.wMonth - 1] + t.wDay - 1 + (leap && t.wMonth > 2 ? 1 : 0);
}

}  // namespace

std::string env(const char* name) {
  std::wstring key = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD n =
        ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

std::string roamingDataDir() {
  return env("APPDATA");
}

std::string localDataDir() {
  return env("LOCALAPPDATA");
}

std::string tempDir() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return ".";
  std::wstring dir(buffer, n);
  // The system's answer ends in a backslash; a drive's root keeps it.
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return narrow(dir);
}

std::string knownDocumentsDir() {
  static const auto getKnownFolderPath =
      systemFunction<GetKnownFolderPathFn>(L"shell32.dll", "SHGetKnownFolderPath");
  static const auto taskMemFree = systemFunction<TaskMemFreeFn>(L"ole32.dll", "CoTaskMemFree");
  if (!getKnownFolderPath) return {};
  PWSTR path = nullptr;
  HRESULT result = getKnownFolderPath(kDocumentsFolder, 0, nullptr, &path);
  std::string documents;
  if (result == S_OK && path) {
    documents = narrow(std::wstring_view(path, ::wcsnlen(path, kMaxKnownFolderUnits)));
  }
  // The shell's text is freed whether the call succeeded or not.
  if (path && taskMemFree) taskMemFree(path);
  return documents;
}

std::string homeDir() {
  return env("USERPROFILE");
}

void randomBytes(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ULONG n = static_cast<ULONG>(size < (1u << 30) ? size : (1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::abort();
    }
    p += n;
    size -= n;
  }
}

std::vector<std::string> appBrowserCandidates() {
  std::vector<std::string> found;
  for (const char* root : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    std::string dir = env(root);
    if (!dir.empty()) found.push_back(joinPath(dir, "Microsoft\\Edge\\Application\\msedge.exe"));
  }
  return found;
}

bool runningAsRoot() {
  // Edge starts with its sandbox under an administrator's account as under any other.
  return false;
}

void startDetachedTask(std::unique_ptr<DetachedTask> task) {
  // The C runtime's own way to start a thread, so that its per-thread data is set up and freed.
  // A task that throws ends the program, as it would on a std::thread.
  auto entry = [](void* arg) noexcept -> unsigned {
    std::unique_ptr<DetachedTask> owned(static_cast<DetachedTask*>(arg));
    owned->run();
    return 0;
  };
  std::uintptr_t thread = ::_beginthreadex(nullptr, 0, entry, task.get(), 0, nullptr);
  if (thread == 0) throw std::system_error(errno, std::generic_category(), "no thread");
  task.release();  // the thread owns it now
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
}

bool startDetached(const std::vector<std::string>& argv) {
  return startWithWindow(argv, Window::shown);
}

std::optional<int> runUntil(const std::vector<std::string>& argv,
                            const std::function<std::chrono::steady_clock::time_point()>& until,
                            const std::string& tempFolder) {
  // The program runs in a job of its own, so that a kill reaches the processes it started.
  // Its window is hidden: the program run this way is the headless printer.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  std::wstring environment;
  if (!tempFolder.empty()) environment = environmentWithTemp(tempFolder);
  auto started = start(argv, Window::hidden, CREATE_SUSPENDED,
                       tempFolder.empty() ? nullptr : environment.data());
  if (!started) {
    if (job) ::CloseHandle(job);
    return std::nullopt;
  }
  bool inJob = job && ::AssignProcessToJobObject(job, started->hProcess);
  ::ResumeThread(started->hThread);
  ::CloseHandle(started->hThread);
  std::optional<int> status;
  bool ended = false;
  // In slices, so that a deadline that moves is asked for again.
  for (DWORD left = millisUntil(until()); !ended && left > 0; left = millisUntil(until())) {
    DWORD slice = static_cast<DWORD>(std::min<long long>(left, kDeadlineCheck.count()));
    ended = ::WaitForSingleObject(started->hProcess, slice) == WAIT_OBJECT_0;
  }
  if (!ended) ended = ::WaitForSingleObject(started->hProcess, 0) == WAIT_OBJECT_0;
  if (ended) {
    DWORD code = 0;
    if (::GetExitCodeProcess(started->hProcess, &code)) status = static_cast<int>(code);
  } else if (!inJob) {
    ::TerminateProcess(started->hProcess, 1);
  }
  // The whole job, also after the program ended in time: helpers it left running are ended
  // with it.
  if (inJob) ::TerminateJobObject(job, 1);
  if (!status) ::WaitForSingleObject(started->hProcess, kKillWaitMs);
  ::CloseHandle(started->hProcess);
  if (job) ::CloseHandle(job);
  return status;
}

void openWithDefault(const std::string& target) {
  startWithWindow({"rundll32.exe", "url.dll,FileProtocolHandler", target}, Window::hidden);
}

void showInFolder(const std::string& path) {
  startWithWindow({"explorer.exe", "/select,", path}, Window::shown);
}

void showMessage(const std::string& text, const std::string& caption) {
  static const auto messageBox = systemFunction<MessageBoxFn>(L"user32.dll", "MessageBoxW");
  if (!messageBox) return;
  messageBox(nullptr, widen(text).c_str(), widen(caption).c_str(), kMessageStyle);
}

void makeListenerExclusive(std::uintptr_t socket) {
  // SO_REUSEADDR would let another socket take the bound port on Windows; this keeps it ours,
  // and a restarted program still binds at once.
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

void raiseOpenFileLimit() {
  // Files and sockets are handles here, which have no per-process limit to raise.
}

std::tm localTime(std::time_t when) {
  std::tm out{};
  constexpr std::int64_t kEpochGapSeconds = 11644473600;  // from 1601 to 1970
  ULARGE_INTEGER ticks;
  ticks.QuadPart =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(when) + kEpochGapSeconds) * 10000000;
  FILETIME utc;
  utc.dwLowDateTime = ticks.LowPart;
  utc.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME universal;
  SYSTEMTIME local;
  if (!::FileTimeToSystemTime(&utc, &universal) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return out;
  }
  out.tm_year = local.wYear - 1900;
  out.tm_mon = local.wMonth - 1;
  out.tm_mday = local.wDay;
  out.tm_hour = local.wHour;
  out.tm_min = local.wMinute;
  out.tm_sec = local.wSecond;
  out.tm_wday = local.wDayOfWeek;
  out.tm_yday = dayOfYear(local);
  out.tm_isdst = -1;
  return out;
}

}  // namespace kavelin::platform
