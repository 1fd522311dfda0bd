#include "store/work_data.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/locks.hpp"
#include "http/body.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"
#include "shell/patterns.hpp"
#include "shell/window.hpp"
#include "store/messages.hpp"
#include "store/new_file.hpp"
#include "store/safe_names.hpp"
#include "store/stored_json.hpp"

namespace kavelin {
namespace {

using messages::kNotFound;
using messages::kNotSaved;
constexpr std::string_view kBackupPrefix = "data-";
constexpr std::string_view kBackupSuffix = ".json";

// Guards data.json and the backups on disk, nothing in memory.
Mutex DataLock;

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
  auto listed = platform::listFolder(folder);
  if (!listed) return {};
  std::vector<std::string> names = std::move(*listed);
  std::sort(names.begin(), names.end());
  return names;
}

// Anything but a clear "nothing is there" counts as present, so a backup that cannot be
// checked is never overwritten.
bool absent(const std::string& path) {
  return platform::entryAt(path).kind == platform::EntryKind::none;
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
  std::string path = platform::joinPath(
      backupDir(), std::string(kBackupPrefix) + todayKey() + std::string(kBackupSuffix));
  if (!absent(path)) return;
  (void)writeFileSafe(path, value);  // a missing backup never fails the save itself
  trimBackups();
}

Status storeData(const std::string& value) {
  Hold hold(DataLock);
  if (!writeFileSafe(dataPath(), value)) return fail(std::string(kNotSaved));
  backUpOncePerDay(value);
  return {};
}

}  // namespace

std::string draftPath() {
  return platform::joinPath(configDir(), "draft.json");
}

Outcome saveData(http::Request& req) {
  auto value = bodyValue(req);
  if (!value) return Outcome::fail(kBadBody);
  if (auto stored = storeData(*value); !stored) return Outcome::fail(stored.error());
  return Outcome::done();
}

Outcome saveDraft(http::Request& req) {
  auto value = bodyValue(req);
  if (!value) return Outcome::fail(kBadBody);
  if (auto stored = writeFileSafe(draftPath(), *value); !stored) {
    return Outcome::fail(stored.error());
  }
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
    // A failed removal still counts as done.
    (void)platform::removeFile(platform::joinPath(folder, name));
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
    platform::Entry found = platform::entryAt(platform::joinPath(folder, *name));
    Json entry = Json::object();
    entry["day"] = std::string(day);
    entry["size"] = found.kind == platform::EntryKind::file ? found.size : 0;
    list.push_back(std::move(entry));
  }
  return Outcome::value(list);
}

Outcome readBackup(http::Request& req) {
  std::string day;
  if (!decodeBody(req, {{"day", &day}})) return Outcome::fail(kNotFound);
  // Only a date can name a backup, so no text from the page reaches the path otherwise.
  if (!RE2::FullMatch(day, patterns().dateKeyPattern)) return Outcome::fail(kNotFound);
  auto value = storedJson(platform::joinPath(
      backupDir(), std::string(kBackupPrefix) + day + std::string(kBackupSuffix)));
  if (!value) return Outcome::fail(kNotFound);
  return Outcome::written(std::move(*value));
}

Outcome exportWorkFile(http::Request& req) {
  std::string name;
  RawJson data;
  if (auto read = decodeBody(req, {{"name", &name}, {"data", &data}}); !read) {
    return Outcome::fail(read.error());
  }
  auto path =
      writeNewFile(outputDir(), safeName(name, kIdentity.Title), kIdentity.WorkFileExt, data.text);
  if (!path) return Outcome::fail(kNotSaved);
  selectInFolder(*path);
  return Outcome::value(Json::object({{"path", *path}}));
}

}  // namespace kavelin
