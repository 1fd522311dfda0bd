#include "shell/folders.hpp"

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "shell/identity.hpp"

namespace kavelin {
namespace {

using platform::joinPath;

constexpr unsigned kFolderMode = 0755;

std::string appFolderIn(std::string root) {
  if (root.empty()) root = platform::tempDir();
  return joinPath(root, std::string(kIdentity.AppId));
}

}  // namespace

std::string configDir() {
  return appFolderIn(platform::roamingDataDir());
}

std::string dataPath() {
  return joinPath(configDir(), "data.json");
}

std::string backupDir() {
  return joinPath(configDir(), "backups");
}

std::string documentsDir() {
  std::string known = platform::knownDocumentsDir();
  if (!known.empty()) return platform::cleanPath(known);
  return joinPath(platform::homeDir(), "Documents");
}

std::string outputDir() {
  std::string dir = joinPath(documentsDir(), std::string(kIdentity.FolderName));
  (void)platform::makeFolders(dir, kFolderMode);  // a failure shows when a file is written
  return dir;
}

std::string localDir() {
  return appFolderIn(platform::localDataDir());
}

}  // namespace kavelin
