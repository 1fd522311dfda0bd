// Where the program keeps its own files and where it writes the person's results. Every
// location is worked out afresh on each call, so a moved Documents folder is followed without a
// restart; none of these fails, each has a fallback.
#pragma once

#include <string>

namespace kavelin {

// The roaming application data folder joined with AppId; the temporary folder's when the
// system defines none. Not created here.
std::string configDir();
std::string dataPath();
std::string backupDir();
// The shell's Documents folder; else the home folder joined with "Documents"; else the
// relative path "Documents".
std::string documentsDir();
// documentsDir joined with FolderName, created with its parents on every call (a failure shows
// later, when a file cannot be written there).
std::string outputDir();
// The local application data folder joined with AppId, else the temporary folder's.
std::string localDir();

}  // namespace kavelin
