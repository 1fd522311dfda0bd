#include "store/put_file.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/reply.hpp"
#include "platform/files.hpp"
#include "shell/folders.hpp"
#include "shell/liveness.hpp"
#include "shell/patterns.hpp"
#include "store/messages.hpp"
#include "store/safe_names.hpp"
#include "text/json.hpp"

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

// FAT and exFAT cards keep file times to 2 seconds, so a copy's time may differ from its
// source's by that much.
constexpr std::int64_t kSameTimeMillis = 2000;

// How often a finished copy looks for another free name when its name was taken meanwhile.
constexpr int kRenameTries = 100;

// Every value of a repeated query parameter, percent-decoded, in the order sent.
std::vector<std::string> queryValues(std::string_view query, std::string_view name) {
  std::vector<std::string> values;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (http::percentDecode(pair.substr(0, eq)) != name) continue;
    values.push_back(eq == std::string_view::npos ? std::string()
                                                  : http::percentDecode(pair.substr(eq + 1)));
  }
  return values;
}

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

// A signed decimal 64-bit integer with an optional sign, nothing else around it.
std::optional<std::int64_t> parseMillis(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string number(text[0] == '+' ? text.substr(1) : text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Whether the plain candidate is this very file from an earlier run: the same size and, when
// the page sent the source's time, the same time. A name and a size alone are shared by
// different photos often enough (two cards, a counter that wrapped, fixed-size raw files).
bool alreadyCopied(const std::string& candidate, std::optional<std::uint64_t> length,
                   std::optional<std::int64_t> mtime) {
  if (!length || *length == 0) return false;
  platform::Entry existing = platform::entryAt(candidate);
  if (existing.kind != platform::EntryKind::file || existing.size != *length) return false;
  if (!mtime || *mtime <= 0) return true;
  std::int64_t apart =
      existing.modifiedMs > *mtime ? existing.modifiedMs - *mtime : *mtime - existing.modifiedMs;
  return apart <= kSameTimeMillis;
}

// Holds the program open while a body streams, and counts its end as a sign of life: the
// browser slows a hidden window's timers, so a long video may be the only sign for minutes.
class Streaming {
 public:
  ~Streaming() { seen(); }

 private:
  BusyScope busy_;
};

void discardBody(http::Request& req, std::uint64_t length) {
  Streaming streaming;
  std::vector<char> sink(64 * 1024);
  std::uint64_t left = length;
  while (left > 0) {
    std::size_t want = left < sink.size() ? static_cast<std::size_t>(left) : sink.size();
    std::int64_t n = req.readBody(sink.data(), want);
    if (n <= 0) return;  // the file is already there; a broken drain changes nothing
    left -= static_cast<std::uint64_t>(n);
  }
}

// Streams the body into the open file and closes it. True when every byte arrived and was
// written and the close succeeded.
bool copyBody(http::Request& req, platform::FileHandle file) {
  Streaming streaming;
  // Not zeroed: every byte is read into before it is written out.
  auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  bool ok = true;
  for (;;) {
    std::int64_t n = req.readBody(chunk.get(), kChunk);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!platform::writeFile(file, chunk.get(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  bool closed = platform::closeFile(file).ok();
  return ok && closed;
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

http::Reply written(const std::string& path) {
  return jsonReply(200, JsonRecord().field("path", path).text());
}

http::Reply skipped(const std::string& path) {
  return jsonReply(200, JsonRecord().field("path", path).field("skipped", true).text());
}

http::Reply bodyTooLong() {
  http::Reply reply = putError(kDiskFull);
  reply.close = true;
  return reply;
}

bool overLimit(const http::Request& req) {
  return req.bodyRead > req.bodyLimit;
}

}  // namespace

http::Reply putError(std::string_view message) {
  http::Reply reply;
  reply.status = 400;
  reply.set("Content-Type", "application/json; charset=utf-8");
  reply.body = JsonRecord().field("error", std::string(message)).text() + "\n";
  return reply;
}

http::Reply putFile(http::Request& req) {
  std::string output = outputDir();
  std::string folder = safeDir(output, queryValues(req.query, "p"));

  std::string name = req.queryParam("n");
  std::string_view sentExt = sentExtension(name);
  std::string ext = lowerExtension(sentExt);
  if (!RE2::PartialMatch(ext, patterns().extPattern)) return putError(kBadType);
  std::string base =
      safeName(std::string_view(name).substr(0, name.size() - sentExt.size()), "photo");

  if (!platform::makeFolders(folder, kFolderMode)) return putError(kNoFolder);

  std::optional<std::uint64_t> length;
  if (req.body) length = req.body->declaredLength();
  std::optional<std::int64_t> mtime = parseMillis(req.header("X-Mtime"));

  std::string plain = platform::joinPath(folder, base + ext);
  if (alreadyCopied(plain, length, mtime)) {
    discardBody(req, *length);
    return skipped(plain);
  }
  // A declared length past the limit would only fill the disk before failing.
  if (length && *length > kPutBodyLimit) return bodyTooLong();

  auto target = freePath(folder, base, ext);
  if (!target) return putError(kNotSaved);
  std::string part = *target + ".part";
  auto created = platform::createNew(part, kFileMode);
  if (!created || !*created) return putError(kNotSaved);
  platform::FileHandle file = **created;

  bool copied = copyBody(req, file);
  std::optional<std::string> final;
  if (copied) final = moveIntoPlace(part, *target, folder, base, ext);
  if (!final) {
    (void)platform::removeFile(part);  // nothing more to do when even this fails
    return overLimit(req) ? bodyTooLong() : putError(kDiskFull);
  }

  if (mtime && *mtime > 0) platform::setFileTimes(*final, *mtime);
  return written(*final);
}

}  // namespace kavelin
