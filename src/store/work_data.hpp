// The page's work data, its draft and the daily backups, kept in the configuration folder and
// stored without looking inside: whatever JSON value the page sends is written byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavelin {

// At most this many entries whose names begin with "data-" stay in the backups folder.
inline constexpr std::size_t kKeptBackups = 40;

// DataLock serialises storeData, from before the write of data.json until after trimBackups, so
// two saves never interleave their writes of the same files. Nothing else takes it: every
// stored file is replaced by a rename, so readers see the old or the new file whole.

// Stores the value (one JSON value, byte for byte) in data.json and, on the first save of a
// local calendar day, in that day's backup, then trims the backups. Error "השמירה לא הצליחה"
// when data.json cannot be written (the backup's own failures are ignored). Takes DataLock.
Status storeData(std::string_view value);
// Stores the value in draft.json. Error: the file operation's own text. No lock.
Status storeDraft(std::string_view value);

// One daily backup: its day (YYYY-MM-DD as named) and its size in bytes, 0 when unknown.
struct Backup {
  std::string day;
  std::uint64_t size = 0;
};
// The backups "data-<day>.json", newest first; empty when there are none or the folder cannot
// be listed.
std::vector<Backup> listBackupDays();
// The stored value of that day's backup, compacted. Error "לא נמצא" for a day that is not
// YYYY-MM-DD, a missing backup or one that is not JSON.
Result<std::string> backupOf(std::string_view day);
// Writes data's bytes to a new work file "<safe name><WorkFileExt>" in the output folder and
// shows it selected in the file manager; returns its path. Error "השמירה לא הצליחה".
Result<std::string> writeWorkFile(std::string_view name, std::string_view data);

// Removes the entries of the backups folder beginning with "data-" beyond the newest 40 (by
// name). Failures are ignored.
void trimBackups();
// Of the names in the backups folder, those trimBackups removes: the smallest names beginning
// with "data-", so that 40 of them remain.
std::vector<std::string> backupsToRemove(std::vector<std::string> names);

// The path of draft.json in the configuration folder.
std::string draftPath();

}  // namespace kavelin
