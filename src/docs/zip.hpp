// A ZIP archive built in memory, as the container of a Word document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavelin {

// How hard an entry's Deflate stream works.
enum class Squeeze {
  normal,  // zlib's default level: for text
  none,    // stored blocks inside the Deflate stream: for data compressed already
};

// One entry's data compressed ahead of its place in the archive, fed piece by piece: the XML of
// a document's body, which may grow to many times its compressed size and is never held whole.
class DeflatedPart {
 public:
  DeflatedPart();
  ~DeflatedPart();
  DeflatedPart(const DeflatedPart&) = delete;
  DeflatedPart& operator=(const DeflatedPart&) = delete;

  // Compresses the piece. After a failure (zlib, or past the 4 GiB the format counts) every
  // later call fails too.
  Status add(std::string_view piece);
  // Ends the stream; nothing can be added after it.
  Status finish();

  const std::string& compressed() const { return out_; }
  std::uint32_t crc() const { return crc_; }
  std::uint64_t size() const { return size_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::string out_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  bool broken_ = false;
  bool finished_ = false;
};

// Entries are written one after the other into one buffer: a local header, the data compressed
// with Deflate (method 8), and, at the end, the central directory and the end record. Names are
// stored as given, flags and time and date fields are zero, so equal content gives an equal
// archive. Within the classic format's limits only: at most 65,535 entries and 4 GiB.
class ZipArchive {
 public:
  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The most bytes an entry of that name and size can take in the archive, its directory
  // record included: what reserve needs so the buffer never moves.
  static std::size_t entryBound(std::string_view name, std::size_t size);

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // Fails, and leaves the archive unusable, when zlib fails or a limit is passed.
  Status add(std::string_view name, std::string_view data, Squeeze squeeze);
  // Adds an entry whose data was compressed ahead (finished). Fails as add does.
  Status add(std::string_view name, const DeflatedPart& part);
  // Appends the central directory and the end record and gives the archive's bytes.
  Result<std::string> finish();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
  };
  struct Streams;  // zlib's Deflate state, one for each Squeeze, made once and reset per entry

  // The checks before an entry and its local header; fills the entry's name, offset, size and
  // CRC. Returns the offset of the compressed size, which is known only after the data.
  Result<std::size_t> begin(Entry& entry, std::string_view name, std::uint64_t size,
                            std::uint32_t crc);
  Status end(Entry entry, std::size_t compressedAt, std::size_t compressed);

  std::string out_;
  std::vector<Entry> entries_;
  std::unique_ptr<Streams> streams_;
  bool broken_ = false;
};

}  // namespace kavelin
