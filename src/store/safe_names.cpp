#include "store/safe_names.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"
#include "shell/folders.hpp"
#include "shell/patterns.hpp"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

// Windows allows 255 UTF-16 units per name, but a whole path must stay short enough for the
// person's tools too; 60 code points keep a dated folder chain far from every limit.
constexpr std::size_t kMaxNameCodePoints = 60;

// A folder with this many "name (n)" files is no real folder of copies; more likely every
// existence check fails (a folder that cannot be read), and the search must end somewhere.
constexpr int kMaxFreeCounter = 10000;

constexpr unsigned kFolderMode = 0755;
constexpr unsigned kFileMode = 0644;

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at pos and advances pos. A byte that does not start a valid,
// shortest-form sequence decodes as U+FFFD on its own, so every text yields valid UTF-8.
char32_t nextCodePoint(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// White space in the Unicode sense: the ASCII spaces and line breaks, U+0085, U+00A0 and the
// space separators of category Zs, Zl and Zp.
bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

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

std::string safeDir(const std::string& base, const std::vector<std::string>& segments) {
  std::string dir = base;
  for (const auto& segment : segments) {
    std::string name = safeName(segment, "");
    if (name.empty() || name == "." || name == "..") continue;
    dir = joinPath(dir, name);
  }
  return dir;
}

std::optional<std::string> freePath(const std::string& folder, std::string_view base,
                                    std::string_view ext) {
  auto isFree = [](const std::string& candidate) {
    std::error_code ec;
    // Only a plain "nothing there" is free: a folder, a failed check or any other answer is
    // taken, so that no file of the person's is ever replaced.
    return fs::status(candidate, ec).type() == fs::file_type::not_found &&
           ec == std::errc::no_such_file_or_directory;
  };
  std::string plain = joinPath(folder, std::string(base) + std::string(ext));
  if (isFree(plain)) return plain;
  for (int n = 2; n <= kMaxFreeCounter; ++n) {
    std::string candidate =
        joinPath(folder, std::string(base) + " (" + std::to_string(n) + ")" + std::string(ext));
    if (isFree(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> writeFileSafe(const std::string& path, std::string_view bytes) {
  std::string error;
  std::string parent = fs::path(path).parent_path().string();
  if (!parent.empty() && !platform::makeFolders(parent, kFolderMode, &error)) return error;
  std::string temp = path + ".tmp";
  platform::FileHandle file = platform::createFile(temp, kFileMode, &error);
  if (file == platform::kNoFile) return error;
  bool written = platform::writeFile(file, bytes.data(), bytes.size(), &error);
  std::string closeError;
  bool closed = platform::closeFile(file, &closeError);
  if (!written) return error;
  if (!closed) return closeError;
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

}  // namespace kavelin
