// Recognising a copy from an earlier run: a file under the copy's name or one of its numbered
// variants, in the target folder or in the same folders of another run, that holds exactly the
// bytes being sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace kavelin {

// More candidates than this are left out: each is a file held open while a body streams, and
// many uploads run at once. Past it a copy may be written again, never lost.
inline constexpr std::size_t kMaxCandidates = 64;

class ExistingCopies {
 public:
  // In each folder, in the order given: the plain name "base.ext" and its numbered variants
  // "base (2).ext", "base (3).ext" and so on, up to the first number that is free, that are
  // regular files of exactly length bytes (1 or more), each opened for reading; at most
  // kMaxCandidates in all, so the folders first in the list are looked at first. Empty when there
  // is none.
  static ExistingCopies find(const std::vector<std::string>& folders, std::string_view base,
                             std::string_view ext, std::uint64_t length);

  ExistingCopies() = default;
  ExistingCopies(ExistingCopies&& other) noexcept;
  ExistingCopies& operator=(ExistingCopies&& other) noexcept;
  ~ExistingCopies();

  bool empty() const { return copies_.empty(); }

  // Compares the next piece of the body with the same piece of every candidate left; those that
  // differ, or cannot be read, drop out. Returns the path of one candidate that matched every
  // byte before this piece (the one to copy them from) when this piece leaves none.
  std::optional<std::string> compare(const char* data, std::size_t size);
  // The path of the first candidate, in name order, that matched every byte.
  // REQUIRES: !empty().
  const std::string& match() const { return copies_.front().path; }
  // Bytes compared so far: every candidate left holds exactly these.
  std::uint64_t compared() const { return compared_; }

 private:
  struct Copy {
    std::string path;
    platform::FileHandle file;
  };
  void closeAll();

  std::vector<Copy> copies_;
  std::vector<char> piece_;
  std::uint64_t compared_ = 0;
};

}  // namespace kavelin
