// The page's work data, its draft and the daily backups, kept in the configuration folder and
// stored without looking inside: whatever JSON value the page sends is written byte for byte.
#pragma once

#include <string>
#include <vector>

#include "http/reply.hpp"

namespace kavelin {

// At most this many entries whose names begin with "data-" stay in the backups folder.
inline constexpr std::size_t kKeptBackups = 40;

// DataLock serialises saveData, from before the write of data.json until after trimBackups, so
// two saves never interleave their writes of the same files. Nothing else takes it: every
// stored file is replaced by a rename, so readers see the old or the new file whole.

// /api/data: stores the first JSON value of the body in data.json and, on the first save of a
// local calendar day, in that day's backup, then trims the backups. Errors: the bad-body
// message; "השמירה לא הצליחה" when data.json cannot be written (the backup's own failures are
// ignored). Takes DataLock.
Outcome saveData(http::Request& req);
// /api/draft: stores the first JSON value of the body in draft.json. Errors: the bad-body
// message; the file operation's own text when draft.json cannot be written. No lock.
Outcome saveDraft(http::Request& req);
// /api/backups: [{"day","size"}, ...], newest first; an empty list when there are none.
Outcome listBackups(http::Request& req);
// /api/backupread {day}: the stored value of that day's backup, compacted. Error "לא נמצא" for a
// bad body, a day that is not YYYY-MM-DD, a missing backup or one that is not JSON.
Outcome readBackup(http::Request& req);
// /api/backupfile {name, data}: writes data's raw text to a new work file in the output folder
// and shows it selected in the file manager; replies {"path"}. Errors: the bad-body message;
// "השמירה לא הצליחה" when the file cannot be written.
Outcome exportWorkFile(http::Request& req);

// Removes the entries of the backups folder beginning with "data-" beyond the newest 40 (by
// name). Failures are ignored.
void trimBackups();
// Of the names in the backups folder, those trimBackups removes: the smallest names beginning
// with "data-", so that 40 of them remain.
std::vector<std::string> backupsToRemove(std::vector<std::string> names);

// The path of draft.json in the configuration folder.
std::string draftPath();

}  // namespace kavelin
