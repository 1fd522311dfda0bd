// The copy endpoint's work: each photo or video arrives as a stream of bytes of its own, and
// this writes it as a new file under the output folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kavelin {

// A copy may hold up to exactly this many bytes (8 GiB); one byte more fails it.
inline constexpr std::uint64_t kPutBodyLimit = 8589934592;

// Where a copy's bytes come from: the request body as it streams in, or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to size bytes. Returns the count read, 0 at the end, -1 on failure (bytes past
  // the source's limit included).
  virtual std::int64_t read(char* dst, std::size_t size) = 0;
  // The number of bytes announced before they come, when there is one.
  virtual std::optional<std::uint64_t> length() const = 0;
  // Whether a failed read was the bytes running past the source's limit.
  virtual bool pastLimit() const = 0;
};

// One file to copy, as the page names it.
struct Upload {
  std::vector<std::string> folders;   // the folder chain under the output folder, outermost first:
                                      // the run folder, then the copy's own folders
  std::string name;                   // the copy's name, extension included
  std::optional<std::int64_t> mtime;  // the source's modification time, ms since 1970
};

// What became of an upload: the file that now holds its bytes, or the person's message.
struct UploadOutcome {
  std::string path;                  // the new file, or the one that already held the bytes
  bool skipped = false;              // the bytes were already there: nothing was written
  std::optional<std::string> error;  // else nothing was copied and no partial file is left
  bool tooLong = false;              // the failure was bytes (announced or sent) past 8 GiB
};

// Writes the bytes as a new file: the folder chain made safe (safeDir) under the output folder
// and created, the name made safe (safeName, fallback "photo") with its extension lower-cased,
// which must match extPattern. The bytes go through "<path>.part", created exclusively and held
// while it is written (a part file that nobody holds, left by a writer that ended, is removed
// and its name taken), and the final name appears only by a rename that never replaces a file; a
// positive mtime then sets both file times. When a file under the name or one of its numbered
// variants holds exactly the bytes (compared while they stream, an announced length of 1 or
// more), that file is the result, skipped, with it and its time untouched: looked for in the
// target folder first, then under the same chain below each other folder directly under the
// output folder (a run of another day, with the chain's first folder its run folder), and found
// before any folder is made.
// Errors: "סוג קובץ לא נתמך" (before any folder below the output folder is made), "לא הצלחנו
// ליצור את התיקייה", "השמירה לא הצליחה" when no part file can be created, and "השמירה לא
// הצליחה. אולי הדיסק מלא?" for bytes that did not arrive, could not be written or ran past the
// limit. Holds the program busy while the bytes stream. Takes no lock.
UploadOutcome copyUpload(const Upload& upload, ByteSource& bytes);

// The bytes that copies may still take on the output folder's volume (created when missing, as
// every copy creates it). Error: "לא הצלחנו לבדוק כמה מקום פנוי יש בדיסק" when the system cannot
// say.
Result<std::uint64_t> roomForCopies();

}  // namespace kavelin
