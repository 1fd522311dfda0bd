// Files and folders on Linux: paths are UTF-8 bytes as they are.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/files.hpp"

namespace kavelin::platform {
namespace {

Failure systemError(int err) {
  return fail(std::strerror(err));
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Between the create and the lock of createHeld, a new part file is briefly unheld; taking both
// steps, and the check and removal of removeStale, under one lock keeps a stale-file check in
// this program from removing a part file that is being made. Another program cannot be in the
// middle of either: only one instance serves, and a part file of an ended one is stale.
std::mutex& partFileLock() {
  static std::mutex lock;
  return lock;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string joinPath(const std::string& base, const std::string& name) {
  if (base.empty()) return std::filesystem::path(name).lexically_normal().string();
  return (std::filesystem::path(base) / name).lexically_normal().string();
}

std::string parentPath(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::string fileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string cleanPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

Entry entryAt(const std::string& path) {
  struct stat st {};
  Entry entry;
  if (::lstat(path.c_str(), &st) != 0) {
    entry.kind = errno == ENOENT ? EntryKind::none : EntryKind::unknown;
    return entry;
  }
  if (S_ISREG(st.st_mode)) {
    entry.kind = EntryKind::file;
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = EntryKind::folder;
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = EntryKind::link;
  } else {
    entry.kind = EntryKind::other;
  }
  entry.size = static_cast<std::uint64_t>(st.st_size);
  entry.modifiedMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec / 1000000);
  return entry;
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::optional<FileHandle>> createNew(const std::string& path, unsigned mode) {
  // O_EXCL with O_CREAT fails on any existing entry, a link included, dangling or not.
  int fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd >= 0) return std::optional<FileHandle>(fd);
  if (errno == EEXIST) return std::optional<FileHandle>();
  return systemError(errno);
}

Result<std::optional<FileHandle>> createHeld(const std::string& path, unsigned mode) {
  std::lock_guard<std::mutex> hold(partFileLock());
  auto made = createNew(path, mode);
  if (!made || !*made) return made;
  int fd = static_cast<int>(**made);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Nobody else can hold a file this call has just made; a file system without locks
    // cannot tell a held part file, so say so rather than write one that may be taken for stale.
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return systemError(err);
  }
  return made;
}

bool removeStale(const std::string& path) {
  std::lock_guard<std::mutex> hold(partFileLock());
  int fd = openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  struct stat named {};
  bool removed = false;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && sameFile(opened, named)) {
    removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

Result<FileHandle> openToRead(const std::string& path) {
  int fd = openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return systemError(errno);
  return static_cast<FileHandle>(fd);
}

Result<std::size_t> readFile(FileHandle file, char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(file), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return systemError(errno);
  }
}

Status writeFile(FileHandle file, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(file), data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error is a full disk by another name.
    if (n <= 0) return systemError(n < 0 ? errno : ENOSPC);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status closeFile(FileHandle file) {
  // Never retried on EINTR: Linux releases the descriptor either way.
  if (::close(static_cast<int>(file)) == 0) return {};
  return systemError(errno);
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError(errno);
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    auto n = readFile(fd, buffer, sizeof buffer);
    if (!n) {
      ::close(fd);
      return fail(n.error());
    }
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  ::close(fd);
  return text;
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return systemError(errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return systemError(err);
  return names;
}

Result<bool> createFolder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  if (errno == EEXIST) return false;
  return systemError(errno);
}

Status makeFolders(const std::string& path, unsigned mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return systemError(ENOTDIR);
  }
  std::string parent = parentPath(path);
  if (!parent.empty() && parent != path) {
    if (auto made = makeFolders(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  int err = errno;
  // Another request may have made it in the meantime.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return systemError(err);
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  return systemError(errno);
}

Status removeTree(const std::string& path) {
  // Depth first without recursion: a folder is removed once what it held is gone.
  struct Level {
    std::string path;
    bool listed = false;
  };
  std::vector<Level> stack{{path}};
  Status first;
  auto keep = [&](int err) {
    if (first) first = systemError(err);
  };
  while (!stack.empty()) {
    Level& top = stack.back();
    struct stat st {};
    if (::lstat(top.path.c_str(), &st) != 0) {
      if (errno != ENOENT) keep(errno);
      stack.pop_back();
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlink(top.path.c_str()) != 0 && errno != ENOENT) keep(errno);
      stack.pop_back();
      continue;
    }
    if (!top.listed) {
      top.listed = true;
      auto names = listFolder(top.path);
      if (!names) {
        if (first) first = fail(names.error());
        continue;
      }
      std::string folder = top.path;
      for (const auto& name : *names) stack.push_back({folder + "/" + name});
      continue;
    }
    if (::rmdir(top.path.c_str()) != 0 && errno != ENOENT) keep(errno);
    stack.pop_back();
  }
  return first;
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return systemError(errno);
}

namespace {

// 0 when moved, else the errno of the failed move.
int moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without RENAME_NOREPLACE: a hard link fails just as safely on a taken name.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    err = errno;
  }
  return err;
}

}  // namespace

RenameResult renameNoReplace(const std::string& from, const std::string& to) {
  int err = moveNoReplace(from, to);
  if (err == 0) return RenameResult::done;
  return err == EEXIST ? RenameResult::exists : RenameResult::failed;
}

Status moveToNewName(const std::string& from, const std::string& to) {
  int err = moveNoReplace(from, to);
  if (err == 0) return {};
  return systemError(err);
}

bool setFileTimes(const std::string& path, std::int64_t millis) {
  std::int64_t sec = millis / 1000;
  std::int64_t ms = millis % 1000;
  if (ms < 0) {
    ms += 1000;
    sec -= 1;
  }
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(sec);
  times[0].tv_nsec = static_cast<long>(ms * 1000000);
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::optional<std::uint64_t> freeBytes(const std::string& folder) {
  struct statvfs st {};
  int asked;
  do {
    asked = ::statvfs(folder.c_str(), &st);
  } while (asked != 0 && errno == EINTR);
  if (asked != 0) return std::nullopt;
  // f_bavail, not f_bfree: the blocks kept for root are no room for the person's copies.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool nameFits(const std::string& folder, std::string_view name) {
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;  // the limit of every common Linux file system
  return name.size() <= static_cast<std::size_t>(limit);
}

bool namesDevice(std::string_view) {
  return false;
}

}  // namespace kavelin::platform
