#include "shell/folders.hpp"

#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"
#include "shell/identity.hpp"

namespace kavelin {
namespace fs = std::filesystem;

std::string joinPath(const std::string& base, const std::string& name) {
  if (base.empty()) return fs::path(name).lexically_normal().string();
  return (fs::path(base) / name).lexically_normal().string();
}

namespace {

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
  if (!known.empty()) return fs::path(known).lexically_normal().string();
  return joinPath(platform::homeDir(), "Documents");
}

std::string outputDir() {
  std::string dir = joinPath(documentsDir(), std::string(kIdentity.FolderName));
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string localDir() {
  return appFolderIn(platform::localDataDir());
}

}  // namespace kavelin
