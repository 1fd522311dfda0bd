#include "store/existing_copy.hpp"

#include <cstring>

#include "store/safe_names.hpp"

namespace kavelin {
namespace {

// Reads exactly size bytes unless the file ends first.
bool readExactly(platform::FileHandle file, char* data, std::size_t size) {
  while (size > 0) {
    auto n = platform::readFile(file, data, size);
    if (!n || *n == 0) return false;
    data += *n;
    size -= *n;
  }
  return true;
}

}  // namespace

ExistingCopies ExistingCopies::find(const std::vector<std::string>& folders, std::string_view base,
                                    std::string_view ext, std::uint64_t length) {
  ExistingCopies found;
  if (length == 0) return found;
  for (const std::string& folder : folders) {
    for (int n = 1; n <= kMaxFreeNumber && found.copies_.size() < kMaxCandidates; ++n) {
      std::string path = platform::joinPath(folder, numberedName(base, ext, n));
      platform::Entry entry = platform::entryAt(path);
      // A folder that cannot be looked into holds no copy to match.
      if (entry.kind == platform::EntryKind::none || entry.kind == platform::EntryKind::unknown) {
        break;
      }
      if (entry.kind != platform::EntryKind::file || entry.size != length) continue;
      auto file = platform::openToRead(path);
      if (file) found.copies_.push_back({std::move(path), *file});
    }
  }
  return found;
}

ExistingCopies::ExistingCopies(ExistingCopies&& other) noexcept
    : copies_(std::move(other.copies_)),
      piece_(std::move(other.piece_)),
      compared_(other.compared_) {
  other.copies_.clear();
}

ExistingCopies& ExistingCopies::operator=(ExistingCopies&& other) noexcept {
  if (this != &other) {
    closeAll();
    copies_ = std::move(other.copies_);
    piece_ = std::move(other.piece_);
    compared_ = other.compared_;
    other.copies_.clear();
  }
  return *this;
}

ExistingCopies::~ExistingCopies() {
  closeAll();
}

void ExistingCopies::closeAll() {
  for (const Copy& copy : copies_) (void)platform::closeFile(copy.file);
  copies_.clear();
}

std::optional<std::string> ExistingCopies::compare(const char* data, std::size_t size) {
  if (copies_.empty()) return std::nullopt;
  std::string source = copies_.front().path;
  piece_.resize(size);
  std::vector<Copy> left;
  for (const Copy& copy : copies_) {
    if (readExactly(copy.file, piece_.data(), size) &&
        std::memcmp(piece_.data(), data, size) == 0) {
      left.push_back(copy);
    } else {
      (void)platform::closeFile(copy.file);
    }
  }
  copies_ = std::move(left);
  compared_ += size;
  if (copies_.empty()) return source;
  return std::nullopt;
}

}  // namespace kavelin
