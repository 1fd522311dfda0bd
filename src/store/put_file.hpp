// The copy endpoint's work: each photo or video arrives as a stream of bytes of its own, and
// this writes it as a new file under the output folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  std::vector<std::string> folders;   // the folder chain under the output folder, outermost first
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
// which must match extPattern. The bytes go through "<path>.part", created exclusively, and the
// final name appears only by a rename that never replaces a file; a positive mtime then sets
// both file times. When a file under the name or one of its numbered variants holds exactly
// the bytes (compared while they stream, an announced length of 1 or more), that file is the
// result, skipped, with it and its time untouched.
// Errors: "סוג קובץ לא נתמך" (before any folder below the output folder is made), "לא הצלחנו
// ליצור את התיקייה", "השמירה לא הצליחה" when no part file can be created, and "השמירה לא
// הצליחה. אולי הדיסק מלא?" for bytes that did not arrive, could not be written or ran past the
// limit. Holds the program busy while the bytes stream. Takes no lock.
UploadOutcome copyUpload(const Upload& upload, ByteSource& bytes);

}  // namespace kavelin
