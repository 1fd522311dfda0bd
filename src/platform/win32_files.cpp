// Files and folders on Windows. Paths are UTF-8 in the program and UTF-16 at the system, so a
// Hebrew name is never squeezed through a narrow code page; every handle is opened without
// inheritance, so a started program never holds one of the program's files.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "platform/files.hpp"
#include "platform/win32_text.hpp"

namespace kavelin::platform {
namespace {

using win32::narrow;
using win32::widen;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One read or write call moves at most this much; DWORD counts stop at 4 GiB.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
// Windows counts a name in UTF-16 units: 255 on NTFS, exFAT and FAT32 alike.
constexpr std::size_t kMaxNameUnits = 255;
// Between 1601, where file times start, and 1970, in milliseconds.
constexpr std::int64_t kEpochGapMs = 11644473600000;
// How long a replace refused for a file in use is tried again: readers hold the old file only
// for the moment it takes to read it, another writer's move is over at once.
constexpr auto kReplaceRetry = std::chrono::seconds(2);
constexpr DWORD kReplacePauseMaxMs = 20;

Failure systemError(DWORD code) {
  return fail(win32::systemMessage(code));
}

HANDLE toHandle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

FileHandle fromHandle(HANDLE handle) {
  return reinterpret_cast<FileHandle>(handle);
}

std::filesystem::path toPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The path as the file functions take it. Past 247 units (the limit of a folder's path) an
// absolute path gets the prefix that lifts the length limits; with it the system no longer
// cleans the path, so its separators are made backslashes here (joinPath already gives clean
// paths).
std::wstring systemPath(const std::string& path) {
  std::wstring wide = widen(path);
  if (wide.size() < MAX_PATH - 12) return wide;
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return wide;
}

// A device name in every folder ("nul.jpg" too) is never a free file name.
bool isDeviceName(const std::string& path) {
  return namesDevice(fileName(path));
}

// A symbolic link or a junction: a name that stands for another. Other reparse points (files
// that a cloud drive keeps online only, deduplicated files) are the files themselves.
bool isNameSurrogate(DWORD reparseTag) {
  return IsReparseTagNameSurrogate(reparseTag);
}

DWORD reparseTagOf(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE find =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(find);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
}

std::int64_t toMillis(FILETIME time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return static_cast<std::int64_t>(ticks.QuadPart / 10000) - kEpochGapMs;
}

HANDLE openExisting(const std::string& path, DWORD access, DWORD flags) {
  return ::CreateFileW(systemPath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

}  // namespace

std::string joinPath(const std::string& base, const std::string& name) {
  if (base.empty()) return fromPath(toPath(name).lexically_normal());
  return fromPath((toPath(base) / toPath(name)).lexically_normal());
}

std::string parentPath(const std::string& path) {
  return fromPath(toPath(path).parent_path());
}

std::string fileName(const std::string& path) {
  return fromPath(toPath(path).filename());
}

std::string cleanPath(const std::string& path) {
  return fromPath(toPath(path).lexically_normal());
}

Entry entryAt(const std::string& path) {
  Entry entry;
  if (isDeviceName(path)) {
    entry.kind = EntryKind::other;
    return entry;
  }
  std::wstring wide = systemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Reads the entry itself: a link's own attributes, not its target's.
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    DWORD err = ::GetLastError();
    entry.kind = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? EntryKind::none
                                                                            : EntryKind::unknown;
    return entry;
  }
  DWORD attributes = data.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isNameSurrogate(reparseTagOf(wide))) {
    entry.kind = EntryKind::link;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry.kind = EntryKind::folder;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    entry.kind = EntryKind::other;
  } else {
    entry.kind = EntryKind::file;
  }
  entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  entry.modifiedMs = toMillis(data.ftLastWriteTime);
  return entry;
}

bool isFile(const std::string& path) {
  // Follows links: only the attributes are asked for.
  HANDLE file = openExisting(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool regular = ::GetFileInformationByHandle(file, &info) &&
                 !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                 ::GetFileType(file) == FILE_TYPE_DISK;
  ::CloseHandle(file);
  return regular;
}

Result<std::optional<FileHandle>> createNew(const std::string& path, unsigned) {
  // CREATE_NEW fails on any existing entry, a link included, dangling or not.
  HANDLE file = ::CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return std::optional<FileHandle>();
    // A folder of that name refuses access rather than saying it exists.
    if (err == ERROR_ACCESS_DENIED && entryAt(path).kind != EntryKind::none) {
      return std::optional<FileHandle>();
    }
    return systemError(err);
  }
  // A device name opens the device: the name is taken.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return std::optional<FileHandle>();
  }
  return std::optional<FileHandle>(fromHandle(file));
}

Result<std::optional<FileHandle>> createHeld(const std::string& path, unsigned mode) {
  // An open handle is the hold: removeStale asks for the file with no sharing, which the system
  // refuses while any handle is open.
  return createNew(path, mode);
}

bool removeStale(const std::string& path) {
  if (isDeviceName(path)) return false;
  HANDLE file = ::CreateFileW(systemPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  bool regular =
      ::GetFileType(file) == FILE_TYPE_DISK &&
      ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isNameSurrogate(tag.ReparseTag));
  bool removed = false;
  if (regular) {
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    removed = ::SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
  }
  ::CloseHandle(file);
  return removed;
}

Result<FileHandle> openToRead(const std::string& path) {
  // Opens a link itself, so that it can be refused instead of followed.
  HANDLE file = openExisting(path, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) return systemError(::GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
    DWORD err = ::GetLastError();
    ::CloseHandle(file);
    return systemError(err);
  }
  if (::GetFileType(file) != FILE_TYPE_DISK ||
      ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isNameSurrogate(tag.ReparseTag))) {
    ::CloseHandle(file);
    return systemError(ERROR_CANT_ACCESS_FILE);
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A file a cloud drive keeps online only: opened normally, its content is fetched.
    ::CloseHandle(file);
    file = openExisting(path, GENERIC_READ, 0);
    if (file == INVALID_HANDLE_VALUE) return systemError(::GetLastError());
  }
  return fromHandle(file);
}

Result<std::size_t> readFile(FileHandle file, char* data, std::size_t size) {
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
  if (::ReadFile(toHandle(file), data, want, &got, nullptr)) return static_cast<std::size_t>(got);
  DWORD err = ::GetLastError();
  if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return std::size_t{0};
  return systemError(err);
}

Status writeFile(FileHandle file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
    if (!::WriteFile(toHandle(file), data, want, &put, nullptr)) {
      return systemError(::GetLastError());
    }
    // A write that takes nothing without an error is a full disk by another name.
    if (put == 0) return systemError(ERROR_DISK_FULL);
    data += put;
    size -= put;
  }
  return {};
}

Status closeFile(FileHandle file) {
  if (::CloseHandle(toHandle(file))) return {};
  return systemError(::GetLastError());
}

Result<std::string> readWholeFile(const std::string& path) {
  HANDLE file = openExisting(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (file == INVALID_HANDLE_VALUE) return systemError(::GetLastError());
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    auto n = readFile(fromHandle(file), buffer, sizeof buffer);
    if (!n) {
      ::CloseHandle(file);
      return fail(n.error());
    }
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  ::CloseHandle(file);
  return text;
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileExW(systemPath(pattern).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::string> names;
  if (find == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return names;  // a folder with no entry at all
    return systemError(err);
  }
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (::FindNextFileW(find, &found));
  DWORD err = ::GetLastError();
  ::FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return systemError(err);
  return names;
}

Result<bool> createFolder(const std::string& path, unsigned) {
  if (::CreateDirectoryW(systemPath(path).c_str(), nullptr)) return true;
  DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS) return false;
  return systemError(err);
}

Status makeFolders(const std::string& path, unsigned mode) {
  DWORD attributes = ::GetFileAttributesW(systemPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return systemError(ERROR_DIRECTORY);
  }
  std::string parent = parentPath(path);
  if (!parent.empty() && parent != path) {
    if (auto made = makeFolders(parent, mode); !made) return made;
  }
  if (::CreateDirectoryW(systemPath(path).c_str(), nullptr)) return {};
  DWORD err = ::GetLastError();
  // Another request may have made it in the meantime.
  if (err == ERROR_ALREADY_EXISTS) {
    attributes = ::GetFileAttributesW(systemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  }
  return systemError(err);
}

Status removeFile(const std::string& path) {
  if (::DeleteFileW(systemPath(path).c_str())) return {};
  return systemError(::GetLastError());
}

Status removeTree(const std::string& path) {
  // Depth first without recursion: a folder is removed once what it held is gone.
  struct Level {
    std::string path;
    bool listed = false;
  };
  std::vector<Level> stack{{path}};
  Status first;
  auto keep = [&](DWORD err) {
    if (first && err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
      first = systemError(err);
    }
  };
  while (!stack.empty()) {
    Level& top = stack.back();
    std::wstring wide = systemPath(top.path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      keep(::GetLastError());
      stack.pop_back();
      continue;
    }
    // A read-only file or folder cannot be removed as it is.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      ::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A junction or a link to a folder is a folder entry of its own: removed, never entered.
    bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if (!folder) {
      if (!::DeleteFileW(wide.c_str())) keep(::GetLastError());
      stack.pop_back();
      continue;
    }
    if (!top.listed && !link) {
      top.listed = true;
      auto names = listFolder(top.path);
      if (!names) {
        if (first) first = fail(names.error());
        continue;
      }
      std::string at = top.path;
      for (const auto& name : *names) stack.push_back({joinPath(at, name)});
      continue;
    }
    if (!::RemoveDirectoryW(wide.c_str())) keep(::GetLastError());
    stack.pop_back();
  }
  return first;
}

Status replaceFile(const std::string& from, const std::string& to) {
  // Windows refuses to replace a file while any handle holds it open, one that shares deletion
  // too (a reader of the old content), and while another writer's move onto the name is under
  // way. Both pass in a moment, so such a refusal is tried again for a while; a folder in the
  // way, or anything else, fails at once.
  auto until = std::chrono::steady_clock::now() + kReplaceRetry;
  for (DWORD pause = 1;; pause = pause * 2 < kReplacePauseMaxMs ? pause * 2 : kReplacePauseMaxMs) {
    if (::MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING)) {
      return {};
    }
    DWORD err = ::GetLastError();
    bool inUse = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION;
    if (!inUse || entryAt(to).kind != EntryKind::file ||
        std::chrono::steady_clock::now() >= until) {
      return systemError(err);
    }
    ::Sleep(pause);
  }
}

RenameResult renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing entry.
  if (::MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(), 0)) return RenameResult::done;
  DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return RenameResult::exists;
  // A folder or a device in the way refuses instead.
  if (entryAt(to).kind != EntryKind::none) return RenameResult::exists;
  return RenameResult::failed;
}

Status moveToNewName(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing entry, with its reason.
  if (::MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(), 0)) return {};
  return systemError(::GetLastError());
}

bool setFileTimes(const std::string& path, std::int64_t millis) {
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max() / 10000 - kEpochGapMs;
  if (millis < -kEpochGapMs || millis > kLatest) return false;
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<std::uint64_t>(millis + kEpochGapMs) * 10000;
  FILETIME time;
  time.dwLowDateTime = ticks.LowPart;
  time.dwHighDateTime = ticks.HighPart;
  HANDLE file = openExisting(path, FILE_WRITE_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool set = ::SetFileTime(file, nullptr, &time, &time);
  ::CloseHandle(file);
  return set;
}

std::optional<std::uint64_t> freeBytes(const std::string& folder) {
  // The first figure counts what this account may use, quotas included.
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(systemPath(folder).c_str(), &available, nullptr, nullptr)) {
    return std::nullopt;
  }
  return available.QuadPart;
}

bool nameFits(const std::string&, std::string_view name) {
  return widen(name).size() <= kMaxNameUnits;
}

bool namesDevice(std::string_view name) {
  std::string stem(name.substr(0, name.find_first_of(".:")));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$") {
    return true;
  }
  bool port = stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0;
  if (port && stem.size() == 4) return stem[3] >= '0' && stem[3] <= '9';
  // COM and LPT with a superscript digit: ¹ ² ³.
  if (port && stem.size() == 5) {
    std::string digit = stem.substr(3);
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
  }
  return false;
}

}  // namespace kavelin::platform
