#include "store/work_data.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/platform.hpp"
#include "server/body.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"
#include "shell/patterns.hpp"
#include "shell/window.hpp"
#include "store/new_file.hpp"
#include "store/safe_names.hpp"

namespace kavelin {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSaveFailed = "השמירה לא הצליחה";
constexpr std::string_view kNotFound = "לא נמצא";
constexpr std::string_view kBackupPrefix = "data-";
constexpr std::string_view kBackupSuffix = ".json";

std::mutex DataLock;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Today in the local time zone, as YYYY-MM-DD: a backup belongs to the person's calendar day.
std::string todayKey() {
  std::tm now = platform::localTime(std::time(nullptr));
  char key[40];  // room for any int the compiler can imagine
  std::snprintf(key, sizeof key, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  return key;
}

// The names in a folder, sorted bytewise; empty when it cannot be listed.
std::vector<std::string> sortedNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Anything but a clear "nothing is there" counts as present, so a backup that cannot be
// checked is never overwritten.
bool absent(const std::string& path) {
  std::error_code ec;
  return fs::status(path, ec).type() == fs::file_type::not_found;
}

// The first JSON value of the body, byte for byte.
std::optional<std::string> bodyValue(http::Request& req) {
  std::string body;
  if (!req.readAll(body)) return std::nullopt;
  auto value = firstJsonValue(body);
  if (!value) return std::nullopt;
  return std::string(*value);
}

void backUpOncePerDay(const std::string& value) {
  std::string path =
      joinPath(backupDir(), std::string(kBackupPrefix) + todayKey() + std::string(kBackupSuffix));
  if (!absent(path)) return;
  (void)writeFileSafe(path, value);  // a missing backup never fails the save itself
  trimBackups();
}

std::optional<std::string> storeData(const std::string& value) {
  std::lock_guard<std::mutex> hold(DataLock);
  if (writeFileSafe(dataPath(), value)) return std::string(kSaveFailed);
  backUpOncePerDay(value);
  return std::nullopt;
}

}  // namespace

std::string draftPath() {
  return joinPath(configDir(), "draft.json");
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  char buffer[64 * 1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return text;
}

std::optional<std::string> storedJson(const std::string& path) {
  auto text = readWholeFile(path);
  if (!text) return std::nullopt;
  std::string_view view = *text;
  // The parser skips a byte-order mark; a reply must not carry it on.
  if (startsWith(view, "\xEF\xBB\xBF")) view.remove_prefix(3);
  // The acceptor checks without building a tree, so deep nesting costs no recursion.
  if (!nlohmann::json::accept(view)) return std::nullopt;
  return compactJson(view);
}

Outcome saveData(http::Request& req) {
  auto value = bodyValue(req);
  if (!value) return Outcome::fail(std::string(kBadBody));
  if (auto error = storeData(*value)) return Outcome::fail(*error);
  return Outcome::done();
}

Outcome saveDraft(http::Request& req) {
  auto value = bodyValue(req);
  if (!value) return Outcome::fail(std::string(kBadBody));
  if (auto error = writeFileSafe(draftPath(), *value)) return Outcome::fail(*error);
  return Outcome::done();
}

std::vector<std::string> backupsToRemove(std::vector<std::string> names) {
  std::vector<std::string> backups;
  for (auto& name : names) {
    if (startsWith(name, kBackupPrefix)) backups.push_back(std::move(name));
  }
  std::sort(backups.begin(), backups.end());
  if (backups.size() <= kKeptBackups) return {};
  backups.resize(backups.size() - kKeptBackups);
  return backups;
}

void trimBackups() {
  std::string folder = backupDir();
  for (const auto& name : backupsToRemove(sortedNames(folder))) {
    std::error_code ec;
    fs::remove(joinPath(folder, name), ec);  // a failed removal still counts as done
  }
}

Outcome listBackups(http::Request&) {
  std::string folder = backupDir();
  std::vector<std::string> names = sortedNames(folder);
  Json list = Json::array();
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!startsWith(*name, kBackupPrefix) || !endsWith(*name, kBackupSuffix)) continue;
    std::string_view day = *name;
    day.remove_prefix(kBackupPrefix.size());
    day.remove_suffix(kBackupSuffix.size());
    std::error_code ec;
    std::uintmax_t size = fs::file_size(joinPath(folder, *name), ec);
    Json entry = Json::object();
    entry["day"] = std::string(day);
    entry["size"] = ec ? 0 : size;
    list.push_back(std::move(entry));
  }
  return Outcome::value(list);
}

Outcome readBackup(http::Request& req) {
  std::string day;
  if (decodeBody(req, {{"day", &day}})) return Outcome::fail(std::string(kNotFound));
  // Only a date can name a backup, so no text from the page reaches the path otherwise.
  if (!RE2::FullMatch(day, patterns().dateKeyPattern)) return Outcome::fail(std::string(kNotFound));
  auto value = storedJson(
      joinPath(backupDir(), std::string(kBackupPrefix) + day + std::string(kBackupSuffix)));
  if (!value) return Outcome::fail(std::string(kNotFound));
  return Outcome::written(std::move(*value));
}

Outcome exportWorkFile(http::Request& req) {
  std::string name;
  RawJson data;
  if (auto error = decodeBody(req, {{"name", &name}, {"data", &data}})) {
    return Outcome::fail(*error);
  }
  auto path =
      writeNewFile(outputDir(), safeName(name, kIdentity.Title), kIdentity.WorkFileExt, data.text);
  if (!path) return Outcome::fail(std::string(kSaveFailed));
  selectInFolder(*path);
  return Outcome::value(Json::object({{"path", *path}}));
}

}  // namespace kavelin
