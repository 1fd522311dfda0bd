#include "store/put_file.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "shell/folders.hpp"
#include "shell/liveness.hpp"
#include "shell/patterns.hpp"
#include "store/existing_copy.hpp"
#include "store/messages.hpp"
#include "store/safe_names.hpp"

namespace kavelin {
namespace {

using messages::kBadType;
using messages::kDiskFull;
using messages::kNoFolder;
using messages::kNoRoomFigure;
using messages::kNotSaved;

constexpr unsigned kFolderMode = 0755;
constexpr unsigned kFileMode = 0666;

// Large enough that a write costs little beside the copy itself, small enough that many
// uploads at once stay far from the memory a video would take.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kPrefixBuffer = 256 * 1024;

// How often a finished copy looks for another free name when its name was taken meanwhile.
constexpr int kRenameTries = 100;

// The extension as sent: from the last dot to the end, unless a separator comes after it.
std::string_view sentExtension(std::string_view name) {
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') return {};
    if (name[i] == '.') return name.substr(i);
  }
  return {};
}

// Unicode lower-casing as far as it can matter: only ASCII letters, the Kelvin sign (to "k")
// and the capital I with a dot (to "i") become letters that the extension pattern accepts;
// every other character fails the pattern in either case, so it is left as it is.
std::string lowerExtension(std::string_view ext) {
  std::string out;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (ext.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else if (ext.substr(i, 2) == "\xC4\xB0") {
      out.push_back('i');
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Holds the program open while a body streams, and counts its end as a sign of life: the
// browser slows a hidden window's timers, so a long video may be the only sign for minutes.
class Streaming {
 public:
  ~Streaming() { seen(); }

 private:
  BusyScope busy_;
};

// The body's bytes as they stream in, one chunk in memory at a time.
using Chunk = std::unique_ptr<char[]>;

// Streams the rest of the bytes into the file. False when a byte did not arrive or could not be
// written.
bool appendBody(ByteSource& bytes, platform::FileHandle file, char* chunk) {
  for (;;) {
    std::int64_t n = bytes.read(chunk, kChunk);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!platform::writeFile(file, chunk, static_cast<std::size_t>(n))) return false;
  }
}

// Copies the first size bytes of the file at path, which equal the body's first bytes, so that
// the body read while comparing need not have been kept.
bool copyPrefix(const std::string& path, std::uint64_t size, platform::FileHandle to) {
  if (size == 0) return true;
  auto from = platform::openToRead(path);
  if (!from) return false;
  // A buffer of its own: the body's chunk still holds the bytes that follow the prefix.
  std::vector<char> buffer(kPrefixBuffer);
  bool ok = true;
  while (ok && size > 0) {
    std::size_t want = size < buffer.size() ? static_cast<std::size_t>(size) : buffer.size();
    auto n = platform::readFile(*from, buffer.data(), want);
    ok = n && *n > 0 && platform::writeFile(to, buffer.data(), *n).ok();
    if (ok) size -= *n;
  }
  (void)platform::closeFile(*from);
  return ok;
}

// What the body turned out to be while it was compared with the copies already there.
struct Compared {
  bool failed = false;              // the body could not be read
  std::optional<std::string> same;  // the copy that holds exactly the body
  std::string source;               // else: a copy that holds the body's first `prefix` bytes
  std::uint64_t prefix = 0;
  std::size_t pending = 0;  // and the chunk's first `pending` bytes follow them
};

Compared compareBody(ByteSource& bytes, ExistingCopies& copies, char* chunk) {
  Compared result;
  for (;;) {
    std::int64_t n = bytes.read(chunk, kChunk);
    if (n < 0) {
      result.failed = true;
      return result;
    }
    if (n == 0) {
      result.same = copies.match();
      return result;
    }
    std::uint64_t before = copies.compared();
    if (auto source = copies.compare(chunk, static_cast<std::size_t>(n))) {
      result.source = std::move(*source);
      result.prefix = before;
      result.pending = static_cast<std::size_t>(n);
      return result;
    }
  }
}

// The copy's name and its part file, created exclusively and held while it is written. A name
// whose part file is held is taken: another upload of the same name is streaming into it, and
// the two must never share one. A part file that nobody holds was left by a writer that ended
// without cleaning up (the program killed or the machine stopped mid-copy): it gives its name
// back, so that the copy lands under the name it would have had.
struct Reserved {
  std::string target;
  std::string part;
  platform::FileHandle file = platform::kNoFile;
};

std::optional<Reserved> reserve(const std::string& folder, const std::string& base,
                                const std::string& ext) {
  for (int n = 1; n <= kMaxFreeNumber; ++n) {
    std::string target = platform::joinPath(folder, numberedName(base, ext, n));
    if (platform::entryAt(target).kind != platform::EntryKind::none) continue;
    std::string part = target + ".part";
    auto created = platform::createHeld(part, kFileMode);
    if (created && !*created && platform::removeStale(part)) {
      created = platform::createHeld(part, kFileMode);
    }
    if (!created) return std::nullopt;
    if (*created) return Reserved{target, std::move(part), **created};
  }
  return std::nullopt;
}

// Where a copy of these bytes may already be, in the order to look: the upload's own folder,
// then the same chain of folders below every other folder directly under the output folder (the
// runs of other days), in name order. There only real folders count, never a link at any level,
// so that nothing outside the output folder is read or named as the copy.
std::vector<std::string> whereCopiesMayBe(const std::string& output,
                                          const std::vector<std::string>& levels,
                                          const std::string& folder) {
  auto isFolder = [](const std::string& path) {
    return platform::entryAt(path).kind == platform::EntryKind::folder;
  };
  std::vector<std::string> folders;
  if (isFolder(folder)) folders.push_back(folder);
  // A copy directly in the output folder belongs to no run.
  if (levels.empty()) return folders;
  auto runs = platform::listFolder(output);
  if (!runs) return folders;
  std::sort(runs->begin(), runs->end());
  for (const std::string& run : *runs) {
    if (run == levels.front()) continue;
    std::string at = platform::joinPath(output, run);
    bool real = isFolder(at);
    for (std::size_t i = 1; real && i < levels.size(); ++i) {
      at = platform::joinPath(at, levels[i]);
      real = isFolder(at);
    }
    if (real) folders.push_back(std::move(at));
  }
  return folders;
}

// Moves the finished copy to the free name, or to the next free one when another writer took
// that name meanwhile. Returns the final path; nothing when no rename succeeded.
std::optional<std::string> moveIntoPlace(const std::string& part, std::string target,
                                         const std::string& folder, const std::string& base,
                                         const std::string& ext) {
  for (int attempt = 0; attempt < kRenameTries; ++attempt) {
    switch (platform::renameNoReplace(part, target)) {
      case platform::RenameResult::done:
        return target;
      case platform::RenameResult::failed:
        return std::nullopt;
      case platform::RenameResult::exists:
        break;
    }
    auto next = freePath(folder, base, ext);
    if (!next) return std::nullopt;
    target = std::move(*next);
  }
  return std::nullopt;
}

UploadOutcome written(std::string path) {
  return {std::move(path), false, std::nullopt, false};
}

UploadOutcome skipped(std::string path) {
  return {std::move(path), true, std::nullopt, false};
}

UploadOutcome failed(std::string_view message, bool tooLong = false) {
  return {std::string(), false, std::string(message), tooLong};
}

// A failure while the bytes streamed: the disk message, past the limit or not.
UploadOutcome streamFailed(const ByteSource& bytes) {
  return failed(kDiskFull, bytes.pastLimit());
}

}  // namespace

UploadOutcome copyUpload(const Upload& upload, ByteSource& bytes) {
  std::string output = outputDir();
  std::vector<std::string> levels = safeSegments(upload.folders);
  std::string folder = output;
  for (const std::string& level : levels) folder = platform::joinPath(folder, level);

  const std::string& name = upload.name;
  std::string_view sentExt = sentExtension(name);
  std::string ext = lowerExtension(sentExt);
  if (!RE2::PartialMatch(ext, patterns().extPattern)) return failed(kBadType);
  std::string base =
      safeName(std::string_view(name).substr(0, name.size() - sentExt.size()), "photo");
  // Cut to the output folder's limit, which every run folder below it shares: a name is cut the
  // same way in each run, so a copy of an earlier run is found under the name it got then.
  base = fitBase(output, base, ext, ".part");

  std::optional<std::uint64_t> length = bytes.length();
  // A length announced past the limit would only fill the disk before failing.
  if (length && *length > kPutBodyLimit) return failed(kDiskFull, true);

  Streaming streaming;
  // Not zeroed: every byte is read into before it is used.
  Chunk chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  Compared compared;
  if (length) {
    ExistingCopies copies =
        ExistingCopies::find(whereCopiesMayBe(output, levels, folder), base, ext, *length);
    if (!copies.empty()) compared = compareBody(bytes, copies, chunk.get());
  }
  if (compared.failed) return streamFailed(bytes);
  // Found before any folder of this run is made: a card organized on another day adds no empty
  // folders to today's run.
  if (compared.same) return skipped(std::move(*compared.same));

  if (!platform::makeFolders(folder, kFolderMode)) return failed(kNoFolder);
  auto reserved = reserve(folder, base, ext);
  if (!reserved) return failed(kNotSaved);
  const std::string& part = reserved->part;
  platform::FileHandle file = reserved->file;

  bool copied = copyPrefix(compared.source, compared.prefix, file) &&
                platform::writeFile(file, chunk.get(), compared.pending).ok() &&
                appendBody(bytes, file, chunk.get());
  // Moved, or removed, while the part file is still held: it is never unheld under its part
  // name, where another upload would take it for one left behind.
  std::optional<std::string> final;
  if (copied) final = moveIntoPlace(part, reserved->target, folder, base, ext);
  if (!final) (void)platform::removeFile(part);  // nothing more to do when even this fails
  if (!platform::closeFile(file) && final) {
    // A write the system reported only at the close: the copy may not be whole.
    (void)platform::removeFile(*final);
    final.reset();
  }
  if (!final) return streamFailed(bytes);

  if (upload.mtime && *upload.mtime > 0) platform::setFileTimes(*final, *upload.mtime);
  return written(std::move(*final));
}

Result<std::uint64_t> roomForCopies() {
  auto free = platform::freeBytes(outputDir());
  if (!free) return fail(std::string(kNoRoomFigure));
  return *free;
}

}  // namespace kavelin
