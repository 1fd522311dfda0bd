#include "store/new_file.hpp"

#include "store/safe_names.hpp"

namespace kavelin {
namespace {

// Each lost race costs one more try; only writers racing on the same name in a tight loop
// could use them all.
constexpr int kCreateTries = 100;

constexpr unsigned kFileMode = 0644;

bool isFree(const std::string& path) {
  return platform::entryAt(path).kind == platform::EntryKind::none;
}

// Free, or held by nobody: a part file that a writer which ended without cleaning up left
// behind is removed, and its name is free again.
bool partIsFree(const std::string& part) {
  return isFree(part) || (platform::removeStale(part) && isFree(part));
}

// The first numbered name in the folder that is free together with its part file.
Result<std::string> freeName(const std::string& folder, std::string_view base, std::string_view ext,
                             std::string_view partSuffix) {
  for (int n = 1; n <= kMaxFreeNumber; ++n) {
    std::string target = platform::joinPath(folder, numberedName(base, ext, n));
    if (isFree(target) && partIsFree(target + std::string(partSuffix))) return target;
  }
  return fail("no free name");
}

// A new part file beside a free name, created and held by this call.
struct Reserved {
  std::string target;
  std::string part;
  platform::FileHandle file = platform::kNoFile;
};

Result<Reserved> reserve(const std::string& folder, std::string_view base, std::string_view ext,
                         std::string_view partSuffix) {
  for (int i = 0; i < kCreateTries; ++i) {
    auto target = freeName(folder, base, ext, partSuffix);
    if (!target) return fail(target.error());
    std::string part = *target + std::string(partSuffix);
    auto created = platform::createHeld(part, kFileMode);
    if (!created) return fail(created.error());
    if (*created) return Reserved{std::move(*target), std::move(part), **created};
    // taken since the check: the next free name
  }
  return fail("no free name");
}

// Moves the whole part file to its free name, or to the next free one when another writer took
// that name meanwhile. The handle is still open, so the file is held until it has its name.
Result<std::string> moveIntoPlace(const Reserved& reserved, const std::string& folder,
                                  std::string_view base, std::string_view ext,
                                  std::string_view partSuffix) {
  std::string target = reserved.target;
  for (int i = 0; i < kCreateTries; ++i) {
    switch (platform::renameNoReplace(reserved.part, target)) {
      case platform::RenameResult::done:
        return target;
      case platform::RenameResult::exists:
        break;
      case platform::RenameResult::failed: {
        // Once more for the system's reason.
        Status moved = platform::moveToNewName(reserved.part, target);
        if (moved) return target;
        return fail(moved.error());
      }
    }
    auto next = freeName(folder, base, ext, partSuffix);
    if (!next) return next;
    target = std::move(*next);
  }
  return fail("no free name");
}

}  // namespace

Result<std::string> writeNewFileWith(const std::string& folder, std::string_view base,
                                     std::string_view ext, std::string_view partSuffix,
                                     const std::function<Status(platform::FileHandle)>& write) {
  std::string fitted = fitBase(folder, base, ext, partSuffix);
  auto reserved = reserve(folder, fitted, ext, partSuffix);
  if (!reserved) return fail(reserved.error());
  Status written = write(reserved->file);
  Result<std::string> placed = written ? moveIntoPlace(*reserved, folder, fitted, ext, partSuffix)
                                       : Result<std::string>(fail(written.error()));
  // Removed while still held, so that no other writer takes it for one a crash left.
  if (!placed) (void)platform::removeFile(reserved->part);
  Status closed = platform::closeFile(reserved->file);
  if (placed && !closed) {
    // A write the system reports only now: what stands under the name may not be whole.
    (void)platform::removeFile(*placed);
    return fail(closed.error());
  }
  return placed;
}

Result<std::string> writeNewFile(const std::string& folder, std::string_view base,
                                 std::string_view ext, std::string_view bytes) {
  return writeNewFileWith(folder, base, ext, kPartSuffix, [&](platform::FileHandle file) {
    return platform::writeFile(file, bytes.data(), bytes.size());
  });
}

}  // namespace kavelin
