// Stands in, in the Windows tests, for a program that Kavelin starts (Edge, or any program a
// launcher test names). It appends one JSON line to launched.log beside itself, or to the file
// that KAVELIN_STANDIN_LOG names: {"prog": its own file name, "args": its arguments as the system
// splits its command line, "pid": its process id, "show": how its window was asked to show
// (SW_HIDE 0, SW_SHOWNORMAL 1; -1 when the starter left it to the program), "temp" and "tmp":
// its TEMP and TMP}, then exits.
// Arguments that also steer it: --child starts a copy of itself with --sleep=60000 first and
// waits until the copy has written its line;
// --sleep=MS waits that long before exiting; --exit=N exits with status N.
//
// Started as the headless printer (first argument --headless=new) with KAVELIN_STANDIN_PLAN
// naming a JSON file, it does what that plan says, as the PDF tests' Linux stand-in does (with
// {"runs": [...]}, the next run in turn, counted in the file "turn"): "fetch" reads the page it
// was given and records {"status", "body"} as "page"; "sleepMs" waits; "taker" writes its "text"
// into its "path"; "bytes" writes a PDF of that many bytes into the file of --print-to-pdf=
// ("raw": as many bytes that are no PDF, "broken": without its end mark); "fill" writes there
// until the disk is full; "helper" leaves a copy of itself running, detached, that after
// "delayMs" appends "bytes" bytes to that file and a file "late" to its temporary folder, and
// records {"prog": "helper"}; its process id goes into the line as "helper". Its line then also
// holds "start" and "end", in milliseconds since 1970. Then "hang" never ends, appending a byte
// to the file "ticks" every 50 ms; "crash" ends with the code of an access violation, as a
// crash does on Windows; "exit" gives the exit status.
#include <windows.h>

#include <shellapi.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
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

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::int64_t nowMs() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  return static_cast<std::int64_t>(ticks.QuadPart / 10000) - 11644473600000;
}

void writeWhole(const std::wstring& path, const std::string& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
}

// One GET of a plain-http address: {"status", "body"}.
nlohmann::json fetchPage(const std::wstring& url) {
  nlohmann::json page = {{"status", 0}, {"body", ""}};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return page;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  HINTERNET session = ::WinHttpOpen(L"standin", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection =
      session ? ::WinHttpConnect(session, host.c_str(), parts.nPort, 0) : nullptr;
  HINTERNET request =
      connection ? ::WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                 : nullptr;
  if (request &&
      ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                           0) &&
      ::WinHttpReceiveResponse(request, nullptr)) {
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::string body;
    char buffer[8192];
    DWORD got = 0;
    while (::WinHttpReadData(request, buffer, sizeof buffer, &got) && got > 0)
      body.append(buffer, got);
    page = {{"status", status}, {"body", body}};
  }
  for (HINTERNET h : {request, connection, session}) {
    if (h) ::WinHttpCloseHandle(h);
  }
  return page;
}

// An environment variable's value; empty when it is unset.
std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  DWORD n = ::GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

std::string envText(const wchar_t* name) {
  return utf8(variable(name));
}

// A file of n bytes that reads as a PDF from its first bytes to its end mark; without the end
// mark when the browser stopped halfway.
std::string pdfBytes(std::size_t n, bool whole) {
  const std::string head = "%PDF-1.4\n";
  const std::string end = whole ? "\n%%EOF\n" : "\n";
  std::size_t middle = n > head.size() + end.size() ? n - head.size() - end.size() : 0;
  return (head + std::string(middle, ' ') + end).substr(0, n);
}

// Writes into the file until the disk is full, then ends as if all were well.
void fillDisk(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string head = "%PDF-1.4\n";
  const std::string block(64 * 1024, ' ');
  DWORD written = 0;
  ::WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
  while (::WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) &&
         written == block.size()) {
  }
  ::CloseHandle(file);
}

// Starts a copy of itself as a helper of the browser, detached from its console and its group,
// and returns its process id once it has written its line (0 when it could not start). The
// helper waits, then writes into the printed file and into its temporary folder, and records
// that it did.
DWORD startHelper(const std::wstring& self, const std::wstring& log, const nlohmann::json& helper,
                  const std::wstring& out) {
  std::wstring line = L"\"" + self + L"\" --late-helper --delay=" +
                      std::to_wstring(helper.value("delayMs", 0)) + L" --bytes=" +
                      std::to_wstring(helper.value("bytes", 0)) + L" \"--into=" + out + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &child)) {
    return 0;
  }
  std::string mark = "\"pid\":" + std::to_string(child.dwProcessId) + ",";
  for (int i = 0; i < 400 && readAll(log).find(mark) == std::string::npos; ++i) ::Sleep(50);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return child.dwProcessId;
}

// The helper's part: {"prog": "helper", "done"} once it has written.
void lateHelper(const std::vector<std::wstring>& args, const std::wstring& log) {
  DWORD delay = 0;
  std::size_t bytes = 0;
  std::wstring into;
  for (const auto& arg : args) {
    if (arg.rfind(L"--delay=", 0) == 0) delay = static_cast<DWORD>(std::stoul(arg.substr(8)));
    if (arg.rfind(L"--bytes=", 0) == 0) bytes = std::stoul(arg.substr(8));
    if (arg.rfind(L"--into=", 0) == 0) into = arg.substr(7);
  }
  ::Sleep(delay);
  if (!into.empty()) record(into, std::string(bytes, 'A'));
  std::wstring temp = variable(L"TEMP");
  if (!temp.empty()) writeWhole(temp + L"\\late", "x");
  nlohmann::json done = {{"prog", "helper"}, {"pid", ::GetCurrentProcessId()}, {"done", nowMs()}};
  record(log, done.dump() + "\n");
}

// The plan of this run: the plan itself, or with {"runs": [...]} the next of its runs in turn
// (exports run one at a time, so the turns are taken in order), counted in the file "turn".
nlohmann::json thisRun(const nlohmann::json& plan) {
  if (!plan.contains("runs") || !plan["runs"].is_array() || plan["runs"].empty()) return plan;
  std::wstring turnFile = wide(plan.value("turn", std::string()));
  std::size_t turn = 0;
  if (!turnFile.empty()) {
    std::string text = readAll(turnFile);
    if (!text.empty()) turn = std::stoul(text);
    writeWhole(turnFile, std::to_string(turn + 1));
  }
  const auto& runs = plan["runs"];
  return runs[std::min(turn, runs.size() - 1)];
}

// The headless printer's part, as the plan says, in the order of the Linux stand-in: fetch the
// page, wait, let something else take a name, print, fill the disk, leave a helper, record;
// then hang, crash or exit. Returns the exit status, or nothing when there is no plan to follow.
std::optional<int> followPlan(const std::vector<std::wstring>& args, nlohmann::json& line,
                              const std::wstring& self, const std::wstring& log) {
  std::string planFile = envText(L"KAVELIN_STANDIN_PLAN");
  if (planFile.empty() || args.empty() || args[0] != L"--headless=new") return std::nullopt;
  nlohmann::json whole = nlohmann::json::parse(readAll(wide(planFile)), nullptr, false);
  if (!whole.is_object()) whole = nlohmann::json::object();
  nlohmann::json plan = thisRun(whole);
  if (!plan.is_object()) plan = nlohmann::json::object();
  line["start"] = nowMs();
  std::wstring out;
  std::wstring url;
  const std::wstring flag = L"--print-to-pdf=";
  for (const auto& arg : args) {
    if (arg.rfind(flag, 0) == 0) out = arg.substr(flag.size());
    if (arg.rfind(L"http://", 0) == 0) url = arg;
  }
  if (plan.value("fetch", false) && !url.empty()) line["page"] = fetchPage(url);
  ::Sleep(plan.value("sleepMs", 0));
  if (plan.contains("taker")) {
    writeWhole(wide(plan["taker"].value("path", std::string())),
               plan["taker"].value("text", std::string()));
  }
  if (!out.empty() && plan.contains("bytes")) {
    auto n = plan["bytes"].get<std::size_t>();
    writeWhole(out, plan.value("raw", false) ? std::string(n, '\x25')
                                             : pdfBytes(n, !plan.value("broken", false)));
  }
  if (!out.empty() && plan.value("fill", false)) fillDisk(out);
  if (plan.contains("helper")) line["helper"] = startHelper(self, log, plan["helper"], out);
  line["end"] = nowMs();
  record(log, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  if (plan.value("hang", false)) {
    std::wstring ticks = wide(whole.value("ticks", std::string()));
    for (;;) {
      if (!ticks.empty()) record(ticks, ".");
      ::Sleep(50);
    }
  }
  // Windows has no signals: a crash is the end with the code of an access violation.
  if (plan.value("crash", false))
    ::TerminateProcess(::GetCurrentProcess(), STATUS_ACCESS_VIOLATION);
  return plan.value("exit", 0);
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
  if (auto status = followPlan(args, line, self, log)) return *status;
  record(log, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  if (!args.empty() && args[0] == L"--late-helper") {
    lateHelper(args, log);
    return 0;
  }

  int status = 0;
  for (const auto& arg : args) {
    if (arg == L"--child") startChild(self, log);
    if (arg.rfind(L"--sleep=", 0) == 0) ::Sleep(static_cast<DWORD>(std::stoul(arg.substr(8))));
    if (arg.rfind(L"--exit=", 0) == 0) status = std::stoi(arg.substr(7));
  }
  return status;
}
