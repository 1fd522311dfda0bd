// Stands in, in the Windows tests, for a program that Kavelin starts (Edge, or any program a
// launcher test names). It appends one JSON line to launched.log beside itself, or to the file
// that KAVELIN_STANDIN_LOG names: {"prog": its own file name, "args": its arguments as the system
// splits its command line, "pid": its process id, "show": how its window was asked to show
// (SW_HIDE 0, SW_SHOWNORMAL 1; -1 when the starter left it to the program), "temp" and "tmp":
// its TEMP and TMP}, then exits.
// Arguments that also steer it: --child starts a copy of itself with --sleep=60000 first and
// waits until the copy has written its line;
// --sleep=MS waits that long before exiting; --exit=N exits with status N.
#include <windows.h>

#include <shellapi.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring ownPath() {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

std::wstring logPath(const std::wstring& self) {
  wchar_t named[32768];
  DWORD n = ::GetEnvironmentVariableW(L"KAVELIN_STANDIN_LOG", named, 32768);
  if (n > 0 && n < 32768) return std::wstring(named, n);
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"launched.log";
}

void record(const std::wstring& log, const std::string& line) {
  // Appends in one write, so that lines of programs started at once never interleave.
  HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string readAll(const std::wstring& log) {
  HANDLE file = ::CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  ::CloseHandle(file);
  return text;
}

// An environment variable's value; empty when it is unset.
std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  DWORD n = ::GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// Starts the child and returns once it has written its line, so that a test sees both running.
void startChild(const std::wstring& self, const std::wstring& log) {
  std::wstring line = L"\"" + self + L"\" --sleep=60000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child)) {
    return;
  }
  std::string mark = "\"pid\":" + std::to_string(child.dwProcessId) + ",";
  for (int i = 0; i < 400 && readAll(log).find(mark) == std::string::npos; ++i) ::Sleep(50);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  for (int i = 1; parsed && i < count; ++i) args.emplace_back(parsed[i]);
  if (parsed) ::LocalFree(parsed);

  STARTUPINFOW startup{};
  ::GetStartupInfoW(&startup);
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;

  std::wstring self = ownPath();
  nlohmann::json line = {{"prog", utf8(self.substr(self.find_last_of(L'\\') + 1))},
                         {"args", nlohmann::json::array()},
                         {"pid", ::GetCurrentProcessId()},
                         {"show", show},
                         {"temp", utf8(variable(L"TEMP"))},
                         {"tmp", utf8(variable(L"TMP"))}};
  for (const auto& arg : args) line["args"].push_back(utf8(arg));
  std::wstring log = logPath(self);
  record(log, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");

  int status = 0;
  for (const auto& arg : args) {
    if (arg == L"--child") startChild(self, log);
    if (arg.rfind(L"--sleep=", 0) == 0) ::Sleep(static_cast<DWORD>(std::stoul(arg.substr(8))));
    if (arg.rfind(L"--exit=", 0) == 0) status = std::stoi(arg.substr(7));
  }
  return status;
}
