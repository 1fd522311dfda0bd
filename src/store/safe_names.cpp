#include "store/safe_names.hpp"

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shell/patterns.hpp"
#include "shell/token.hpp"
#include "text/utf8.hpp"

namespace kavelin {
namespace {

// Windows allows 255 UTF-16 units per name, but a whole path must stay short enough for the
// person's tools too; 60 code points keep a dated folder chain far from every limit.
constexpr std::size_t kMaxNameCodePoints = 60;

// Random temporary names collide only by a fault of the random source.
constexpr int kTempTries = 8;

constexpr unsigned kFolderMode = 0755;
constexpr unsigned kFileMode = 0644;

// The words of the text joined by one space: trims both ends and collapses every inner run
// of white space.
std::u32string joinWords(std::string_view text) {
  std::u32string out;
  bool pendingSpace = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = nextCodePoint(text, pos);
    if (isUnicodeSpace(c)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(U' ');
    pendingSpace = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string safeName(std::string_view text, std::string_view fallback) {
  std::string cleaned(text);
  RE2::GlobalReplace(&cleaned, patterns().unsafeNamePattern, " ");
  std::u32string name = joinWords(cleaned);
  // Windows drops trailing dots and spaces from names, so "a." and "a" would be one file.
  while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) name.pop_back();
  if (name.size() > kMaxNameCodePoints) name.resize(kMaxNameCodePoints);
  if (name.empty()) return std::string(fallback);
  std::string out;
  out.reserve(name.size());
  for (char32_t c : name) appendUtf8(out, c);
  return out;
}

std::vector<std::string> safeSegments(const std::vector<std::string>& segments) {
  std::vector<std::string> levels;
  for (const auto& segment : segments) {
    std::string name = safeName(segment, "");
    if (name.empty() || name == "." || name == "..") continue;
    levels.push_back(std::move(name));
  }
  return levels;
}

std::string safeDir(const std::string& base, const std::vector<std::string>& segments) {
  std::string dir = base;
  for (const auto& level : safeSegments(segments)) dir = platform::joinPath(dir, level);
  return dir;
}

Result<std::string> freePath(const std::string& folder, std::string_view base,
                             std::string_view ext) {
  // Only a plain "nothing there" is free: a file, a folder, a link (dangling or not), a failed
  // check or any other answer is taken, so that no entry of the person's is ever replaced.
  auto isFree = [](const std::string& candidate) {
    return platform::entryAt(candidate).kind == platform::EntryKind::none;
  };
  for (int n = 1; n <= kMaxFreeNumber; ++n) {
    std::string candidate = platform::joinPath(folder, numberedName(base, ext, n));
    if (isFree(candidate)) return candidate;
  }
  return fail("no free name");
}

std::string numberedName(std::string_view base, std::string_view ext, int n) {
  std::string name = std::string(base) + std::string(ext);
  if (n == 1) return name;
  std::string number = " (" + std::to_string(n) + ")";
  // A device name before the first dot keeps every name that starts with it for the device
  // ("con.2019.jpg", "con.2019 (2).jpg", ...): there the number goes before that dot.
  std::size_t dot = name.find('.');
  if (dot != std::string::npos && platform::namesDevice(name)) return name.insert(dot, number);
  return std::string(base) + number + std::string(ext);
}

std::string fitBase(const std::string& folder, std::string_view base, std::string_view ext,
                    std::string_view suffix) {
  std::string cut(base);
  while (!cut.empty() && !platform::nameFits(folder, numberedName(cut, ext, kMaxFreeNumber) +
                                                         std::string(suffix))) {
    // Back to the start of the last character: never half of one.
    std::size_t end = cut.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.resize(end);
  }
  return cut;
}

Status writeFileSafe(const std::string& path, std::string_view bytes) {
  std::string parent = platform::parentPath(path);
  if (!parent.empty()) {
    if (auto made = platform::makeFolders(parent, kFolderMode); !made) return made;
  }
  // A temporary name of this writer's own, created exclusively: two writers of one target never
  // share a temporary file, and a planted link is never followed.
  std::string temp;
  platform::FileHandle file = platform::kNoFile;
  for (int attempt = 0; attempt < kTempTries && file == platform::kNoFile; ++attempt) {
    temp = path + "." + newID() + ".tmp";
    auto created = platform::createNew(temp, kFileMode);
    if (!created) return fail(created.error());
    if (*created) file = **created;
  }
  if (file == platform::kNoFile) return fail("no temporary name");
  Status written = platform::writeFile(file, bytes.data(), bytes.size());
  Status closed = platform::closeFile(file);
  Status moved = written && closed ? platform::replaceFile(temp, path) : Status();
  Status result = !written ? written : !closed ? closed : moved;
  if (!result) (void)platform::removeFile(temp);
  return result;
}

}  // namespace kavelin
