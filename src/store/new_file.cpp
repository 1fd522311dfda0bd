#include "store/new_file.hpp"

#include "platform/files.hpp"
#include "store/safe_names.hpp"

namespace kavelin {
namespace {

// Each lost race costs one more try; only writers racing on the same name in a tight loop
// could use them all.
constexpr int kCreateTries = 100;

constexpr unsigned kFileMode = 0644;

// Writes the bytes into the file this call created, and removes it again when that fails, so
// no half file is left under a name the person will see.
Status fill(const std::string& path, platform::FileHandle file, std::string_view bytes) {
  Status written = platform::writeFile(file, bytes.data(), bytes.size());
  Status closed = platform::closeFile(file);
  Status result = !written ? written : closed;
  if (!result) (void)platform::removeFile(path);
  return result;
}

}  // namespace

Result<std::string> writeNewFile(const std::string& folder, std::string_view base,
                                 std::string_view ext, std::string_view bytes) {
  std::string fitted = fitBase(folder, base, ext, "");
  for (int i = 0; i < kCreateTries; ++i) {
    auto path = freePath(folder, fitted, ext);
    if (!path) return path;
    auto created = platform::createNew(*path, kFileMode);
    if (!created) return fail(created.error());
    if (!*created) continue;  // taken since the check: the next free name
    if (auto filled = fill(*path, **created, bytes); !filled) return fail(filled.error());
    return path;
  }
  return fail("no free name");
}

}  // namespace kavelin
