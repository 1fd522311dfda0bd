// The routes of the file store: the page's work data, its draft, the daily backups, the work
// file and the CSV list.
#pragma once

#include "http/reply.hpp"

namespace kavelin {

// /api/data: stores the first JSON value of the body, byte for byte (storeData). Errors: the
// bad-body message; storeData's. Takes DataLock.
Outcome saveData(http::Request& req);
// /api/draft: stores the first JSON value of the body in draft.json (storeDraft). Errors: the
// bad-body message; the file operation's own text. No lock.
Outcome saveDraft(http::Request& req);
// /api/backups: [{"day","size"}, ...], newest first; an empty list when there are none.
Outcome listBackups(http::Request& req);
// /api/backupread {day}: the stored value of that day's backup, compacted. Error "לא נמצא" for a
// bad body as for everything backupOf refuses.
Outcome readBackup(http::Request& req);
// /api/backupfile {name, data}: writes data's raw text to a new work file (writeWorkFile) and
// replies {"path"}. Errors: the bad-body message; "השמירה לא הצליחה".
Outcome exportWorkFile(http::Request& req);
// /api/csv {name, text, sub?}: writes the CSV file (writeCsv) in the output folder or in the
// folder below it that the list of texts `sub` names, and replies {"path"}. Errors: the
// bad-body message (also when `sub` is not a list of texts); "השמירה לא הצליחה".
Outcome saveCSV(http::Request& req);

}  // namespace kavelin
