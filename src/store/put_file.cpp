#include "store/put_file.hpp"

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

// The copy's name and its part file, created exclusively. A name whose part file exists is
// taken: another upload of the same name is streaming into it, and the two must never share one.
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
    auto created = platform::createNew(target + ".part", kFileMode);
    if (!created) return std::nullopt;
    if (*created) return Reserved{target, target + ".part", **created};
  }
  return std::nullopt;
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
  std::string folder = safeDir(output, upload.folders);

  const std::string& name = upload.name;
  std::string_view sentExt = sentExtension(name);
  std::string ext = lowerExtension(sentExt);
  if (!RE2::PartialMatch(ext, patterns().extPattern)) return failed(kBadType);
  std::string base =
      safeName(std::string_view(name).substr(0, name.size() - sentExt.size()), "photo");

  if (!platform::makeFolders(folder, kFolderMode)) return failed(kNoFolder);
  base = fitBase(folder, base, ext, ".part");

  std::optional<std::uint64_t> length = bytes.length();
  // A length announced past the limit would only fill the disk before failing.
  if (length && *length > kPutBodyLimit) return failed(kDiskFull, true);

  Streaming streaming;
  // Not zeroed: every byte is read into before it is used.
  Chunk chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  Compared compared;
  if (length) {
    ExistingCopies copies = ExistingCopies::find(folder, base, ext, *length);
    if (!copies.empty()) compared = compareBody(bytes, copies, chunk.get());
  }
  if (compared.failed) return streamFailed(bytes);
  if (compared.same) return skipped(std::move(*compared.same));

  auto reserved = reserve(folder, base, ext);
  if (!reserved) return failed(kNotSaved);
  const std::string& part = reserved->part;
  platform::FileHandle file = reserved->file;

  bool copied = copyPrefix(compared.source, compared.prefix, file) &&
                platform::writeFile(file, chunk.get(), compared.pending).ok() &&
                appendBody(bytes, file, chunk.get());
  bool closed = platform::closeFile(file).ok();
  std::optional<std::string> final;
  if (copied && closed) final = moveIntoPlace(part, reserved->target, folder, base, ext);
  if (!final) {
    (void)platform::removeFile(part);  // nothing more to do when even this fails
    return streamFailed(bytes);
  }

  if (upload.mtime && *upload.mtime > 0) platform::setFileTimes(*final, *upload.mtime);
  return written(std::move(*final));
}

}  // namespace kavelin
