#include "store/work_data.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/locks.hpp"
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

std::string backupPath(std::string_view day) {
  return platform::joinPath(
      backupDir(), std::string(kBackupPrefix) + std::string(day) + std::string(kBackupSuffix));
}

void backUpOncePerDay(std::string_view value) {
  std::string path = backupPath(todayKey());
  if (!absent(path)) return;
  (void)writeFileSafe(path, value);  // a missing backup never fails the save itself
  trimBackups();
}

}  // namespace

std::string draftPath() {
  return platform::joinPath(configDir(), "draft.json");
}

Status storeData(std::string_view value) {
  Hold hold(DataLock);
  if (!writeFileSafe(dataPath(), value)) return fail(std::string(kNotSaved));
  backUpOncePerDay(value);
  return {};
}

Status storeDraft(std::string_view value) {
  return writeFileSafe(draftPath(), value);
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

std::vector<Backup> listBackupDays() {
  std::string folder = backupDir();
  std::vector<std::string> names = sortedNames(folder);
  std::vector<Backup> list;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!startsWith(*name, kBackupPrefix) || !endsWith(*name, kBackupSuffix)) continue;
    std::string_view day = *name;
    day.remove_prefix(kBackupPrefix.size());
    day.remove_suffix(kBackupSuffix.size());
    platform::Entry found = platform::entryAt(platform::joinPath(folder, *name));
    list.push_back({std::string(day), found.kind == platform::EntryKind::file ? found.size : 0});
  }
  return list;
}

Result<std::string> backupOf(std::string_view day) {
  // Only a date can name a backup, so no text from the page reaches the path otherwise.
  if (!RE2::FullMatch(day, patterns().dateKeyPattern)) return fail(std::string(kNotFound));
  auto value = storedJson(backupPath(day));
  if (!value) return fail(std::string(kNotFound));
  return std::move(*value);
}

Result<std::string> writeWorkFile(std::string_view name, std::string_view data) {
  auto path =
      writeNewFile(outputDir(), safeName(name, kIdentity.Title), kIdentity.WorkFileExt, data);
  if (!path) return fail(std::string(kNotSaved));
  selectInFolder(*path);
  return path;
}

}  // namespace kavelin
