// Files and folders, by UTF-8 path. Every file the program opens is opened here, so that paths
// are never read in a narrow code page and no link is followed where a file is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavelin::platform {

// Joins a folder and a name with the system's separator, in clean form.
std::string joinPath(const std::string& base, const std::string& name);
// The folder part of a path; empty when it has none.
std::string parentPath(const std::string& path);
// The last part of a path.
std::string fileName(const std::string& path);
// The path in clean form (no "." or ".." parts, single separators).
std::string cleanPath(const std::string& path);

// What a directory entry is, without following a link: a link is a link, dangling or not.
enum class EntryKind {
  none,  // nothing there: the name is free
  file,  // a regular file
  folder,
  link,
  other,    // a device, a socket, a pipe
  unknown,  // the check itself failed: treat as taken
};
struct Entry {
  EntryKind kind = EntryKind::unknown;
  std::uint64_t size = 0;       // for a regular file
  std::int64_t modifiedMs = 0;  // milliseconds since 1970
};
Entry entryAt(const std::string& path);
// True when the path names a regular file, following links (a program found on a search path).
bool isFile(const std::string& path);

// Files read and written piece by piece. The handle is the system's own (a descriptor, a
// HANDLE).
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Creates a new file for reading and writing, with the permission bits where the system has
// them. Never opens an existing entry and never follows a link: when the name is taken by
// anything, the result is ok and empty, so the caller can move on to another name. A Failure
// carries the system's message.
Result<std::optional<FileHandle>> createNew(const std::string& path, unsigned mode);
// Creates a new part file as createNew does, and holds it for as long as the handle stays open,
// so that any other writer, in this program or in another, can tell it from a part file that a
// writer left behind when it ended without cleaning up: on Linux a lock on the open file
// (flock), on Windows the open handle itself. Move the file to its final name before closing
// the handle, so that it is never unheld under its part name.
Result<std::optional<FileHandle>> createHeld(const std::string& path, unsigned mode);
// Removes the regular file at the path when no writer holds it (see createHeld): a part file
// whose writer is gone. True when it was removed; false when it is held, is not a regular file
// (a link is never followed or removed), or is not there.
bool removeStale(const std::string& path);
// Opens an existing regular file for reading; a link is not followed.
Result<FileHandle> openToRead(const std::string& path);
// Reads up to size bytes; 0 at the end of the file.
Result<std::size_t> readFile(FileHandle file, char* data, std::size_t size);
// Writes all the bytes; the Failure of a full disk among them.
Status writeFile(FileHandle file, const char* data, std::size_t size);
// Closes the file, also after a failure. A delayed write error may show only here.
Status closeFile(FileHandle file);

// The whole content of a file.
Result<std::string> readWholeFile(const std::string& path);
// The names in a folder, in no particular order.
Result<std::vector<std::string>> listFolder(const std::string& path);

// Creates a new folder, its parent being there already, with the permission bits where the
// system has them. Never takes an existing entry (a link included): when the name is taken, the
// result is ok and false, so the caller can move on to another name.
Result<bool> createFolder(const std::string& path, unsigned mode);
// Creates the folder with every missing parent, with the permission bits where the system has
// them. Ok when it is a folder afterwards.
Status makeFolders(const std::string& path, unsigned mode);
// Removes a file (or a link itself, never what it points to).
Status removeFile(const std::string& path);
// Removes the folder and everything in it; a link inside (a junction on Windows) is removed
// itself, never followed. Ok when nothing is left at the path, also when nothing was there; the
// failure of the first entry that stays otherwise, after the rest was removed.
Status removeTree(const std::string& path);
// Moves a file over another name, replacing what is there.
Status replaceFile(const std::string& from, const std::string& to);
// Moves a file to a new name only when that name does not exist yet.
enum class RenameResult { done, exists, failed };
RenameResult renameNoReplace(const std::string& from, const std::string& to);
// The same move, for a caller that passes the system's reason on: a taken name fails too, with
// the system's message for it.
Status moveToNewName(const std::string& from, const std::string& to);
// Sets a file's last-access and last-modification times, in milliseconds since 1970.
bool setFileTimes(const std::string& path, std::int64_t millis);

// The bytes that new files in the folder may still take on its volume, as the program's own
// account may use them (room kept for the system left out); nothing when the system cannot say.
std::optional<std::uint64_t> freeBytes(const std::string& folder);

// Whether the folder's file system takes the name as one entry: the limit is counted in bytes
// on some systems and in UTF-16 units on others.
bool nameFits(const std::string& folder, std::string_view name);

// Whether the system keeps the name for a device, whatever follows its first dot: on Windows a
// name whose part before the first dot is CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 (also
// with a superscript digit), CONIN$ or CONOUT$, in any letter case and with trailing spaces
// ("con.2019.jpg", "Aux .txt"). No name is on Linux.
bool namesDevice(std::string_view name);

}  // namespace kavelin::platform
