// Helpers of the Windows unit tests: environment variables set for one test, a scratch folder,
// and the log of the recording stand-in (standin.exe, built beside the tests).
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kavelin::wintest {

namespace fs = std::filesystem;

inline std::wstring wide(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

inline std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::optional<std::wstring> getEnv(const wchar_t* name) {
  wchar_t value[32768];
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(value, n);
}

// Sets or removes variables for the test and puts the old values back afterwards.
class EnvScope {
 public:
  EnvScope() = default;
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
  }
  void set(const std::wstring& name, const std::optional<std::wstring>& value) {
    if (!saved_.count(name)) saved_[name] = getEnv(name.c_str());
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

// A fresh folder in the system's temporary folder, removed with everything in it afterwards.
class Scratch {
 public:
  explicit Scratch(const std::wstring& label) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    root_ = fs::path(temp) / (L"kavelin-" + label + L"-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& path() const { return root_; }
  std::string at(const std::string& name) const { return utf8(root_ / wide(name)); }

 private:
  fs::path root_;
};

inline fs::path testFolder() {
  wchar_t self[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  return fs::path(std::wstring(self, n)).parent_path();
}

// standin.exe, built beside the tests.
inline fs::path standinExe() {
  return testFolder() / "standin.exe";
}

// A copy of the stand-in under another name (msedge.exe, rundll32.exe) in the folder.
inline fs::path placeStandin(const fs::path& folder, const std::wstring& name) {
  fs::create_directories(folder);
  fs::copy_file(standinExe(), folder / name, fs::copy_options::overwrite_existing);
  return folder / name;
}

inline std::vector<nlohmann::json> logLines(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only whole lines: a stand-in may be writing the next one.
  std::vector<nlohmann::json> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  }
  return lines;
}

// The log once it holds at least count lines, or what it holds when the time is up.
inline std::vector<nlohmann::json> waitForLines(
    const fs::path& log, std::size_t count,
    std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto lines = logLines(log);
    if (lines.size() >= count || std::chrono::steady_clock::now() > until) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kavelin::wintest
