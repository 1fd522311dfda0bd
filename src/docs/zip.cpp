#include "docs/zip.hpp"

#include <zlib.h>

#include <limits>

namespace kavelin {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kCentralHeader = 46;
constexpr std::uint16_t kVersion = 20;  // 2.0: Deflate
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint16_t>::max();

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

void patch32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

}  // namespace

// Raw Deflate streams (no zlib wrapper), made on first use and reset for each entry: a
// document may hold thousands of small pictures.
struct ZipArchive::Streams {
  z_stream z[2]{};
  bool made[2] = {false, false};

  ~Streams() {
    for (int i = 0; i < 2; ++i) {
      if (made[i]) deflateEnd(&z[i]);
    }
  }

  z_stream* get(Squeeze squeeze) {
    int i = squeeze == Squeeze::none ? 1 : 0;
    if (made[i]) return deflateReset(&z[i]) == Z_OK ? &z[i] : nullptr;
    int level = i == 1 ? Z_NO_COMPRESSION : Z_DEFAULT_COMPRESSION;
    if (deflateInit2(&z[i], level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    made[i] = true;
    return &z[i];
  }

  // Compresses data into the end of out. The tight bound of deflateBound holds for these
  // window and memory settings at every level.
  Result<std::size_t> deflateInto(std::string& out, std::string_view data, Squeeze squeeze) {
    z_stream* zs = get(squeeze);
    if (zs == nullptr) return fail("deflate could not start");
    std::size_t start = out.size();
    std::size_t bound = deflateBound(zs, static_cast<uLong>(data.size()));
    out.resize(start + bound);
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs->avail_in = static_cast<uInt>(data.size());
    zs->next_out = reinterpret_cast<Bytef*>(out.data() + start);
    zs->avail_out = static_cast<uInt>(bound);
    int rc = deflate(zs, Z_FINISH);
    std::size_t written = zs->total_out;
    if (rc != Z_STREAM_END) {
      out.resize(start);
      return fail("deflate failed");
    }
    out.resize(start + written);
    return written;
  }
};

// A raw Deflate stream at zlib's default level, fed piece by piece with its output gathered in
// pieces of kOutPiece.
struct DeflatedPart::Stream {
  static constexpr std::size_t kOutPiece = 64 * 1024;
  z_stream z{};
  bool made = false;
  ~Stream() {
    if (made) deflateEnd(&z);
  }
};

DeflatedPart::DeflatedPart() : stream_(std::make_unique<Stream>()) {
  crc_ = static_cast<std::uint32_t>(crc32_z(0, Z_NULL, 0));
  Stream& s = *stream_;
  s.made =
      deflateInit2(&s.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  broken_ = !s.made;
}

DeflatedPart::~DeflatedPart() = default;

namespace {

// Runs deflate over what the stream was given until it has taken all of it (or, at the end,
// until the stream is finished), appending the output to out.
bool drain(z_stream& z, std::string& out, int flush, std::size_t piece) {
  for (;;) {
    std::size_t at = out.size();
    out.resize(at + piece);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(piece);
    int rc = deflate(&z, flush);
    out.resize(at + piece - z.avail_out);
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // Done with this piece when zlib had room to spare: it has taken every input byte.
    if (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out != 0) return true;
    if (rc == Z_BUF_ERROR && z.avail_out != 0) return false;
  }
}

}  // namespace

Status DeflatedPart::add(std::string_view piece) {
  if (broken_ || finished_) return fail("deflate failed before");
  if (size_ + piece.size() > kMax32) {
    broken_ = true;
    return fail("too large for a ZIP archive");
  }
  crc_ = static_cast<std::uint32_t>(
      crc32_z(crc_, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
  size_ += piece.size();
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.avail_in = static_cast<uInt>(piece.size());
  if (!drain(z, out_, Z_NO_FLUSH, Stream::kOutPiece)) {
    broken_ = true;
    return fail("deflate failed");
  }
  return {};
}

Status DeflatedPart::finish() {
  if (broken_ || finished_) return fail("deflate failed before");
  finished_ = true;
  z_stream& z = stream_->z;
  z.next_in = nullptr;
  z.avail_in = 0;
  if (!drain(z, out_, Z_FINISH, Stream::kOutPiece)) {
    broken_ = true;
    return fail("deflate failed");
  }
  return {};
}

ZipArchive::ZipArchive() : streams_(std::make_unique<Streams>()) {}
ZipArchive::~ZipArchive() = default;

std::size_t ZipArchive::entryBound(std::string_view name, std::size_t size) {
  // deflateBound's tight case: the size, one part in 4096 and in 16384, and a few bytes.
  return kLocalHeader + kCentralHeader + 2 * name.size() + size + (size >> 12) + (size >> 14) +
         (size >> 25) + 16;
}

Result<std::size_t> ZipArchive::begin(Entry& entry, std::string_view name, std::uint64_t size,
                                      std::uint32_t crc) {
  if (broken_) return fail("the archive failed before");
  auto refuse = [&](const char* why) {
    broken_ = true;
    return fail(why);
  };
  if (entries_.size() >= kMaxEntries) return refuse("too many entries for a ZIP archive");
  if (name.size() > std::numeric_limits<std::uint16_t>::max()) return refuse("name too long");
  if (size > kMax32 || out_.size() > kMax32) return refuse("too large for a ZIP archive");

  entry.name = std::string(name);
  entry.offset = static_cast<std::uint32_t>(out_.size());
  entry.size = static_cast<std::uint32_t>(size);
  entry.crc = crc;

  put32(out_, kLocalSignature);
  put16(out_, kVersion);
  put16(out_, 0);  // flags
  put16(out_, kDeflate);
  put16(out_, 0);  // time
  put16(out_, 0);  // date
  put32(out_, entry.crc);
  std::size_t compressedAt = out_.size();
  put32(out_, 0);  // compressed size, known after the data
  put32(out_, entry.size);
  put16(out_, static_cast<std::uint16_t>(name.size()));
  put16(out_, 0);  // extra field length
  out_ += name;
  return compressedAt;
}

Status ZipArchive::end(Entry entry, std::size_t compressedAt, std::size_t compressed) {
  if (compressed > kMax32) {
    broken_ = true;
    return fail("too large for a ZIP archive");
  }
  entry.compressed = static_cast<std::uint32_t>(compressed);
  patch32(out_, compressedAt, entry.compressed);
  entries_.push_back(std::move(entry));
  return {};
}

Status ZipArchive::add(std::string_view name, std::string_view data, Squeeze squeeze) {
  Entry entry;
  auto compressedAt =
      begin(entry, name, data.size(),
            static_cast<std::uint32_t>(crc32_z(
                crc32_z(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size())));
  if (!compressedAt) return fail(compressedAt.error());
  auto compressed = streams_->deflateInto(out_, data, squeeze);
  if (!compressed) {
    broken_ = true;
    return fail("deflate failed");
  }
  return end(std::move(entry), *compressedAt, *compressed);
}

Status ZipArchive::add(std::string_view name, const DeflatedPart& part) {
  Entry entry;
  auto compressedAt = begin(entry, name, part.size(), part.crc());
  if (!compressedAt) return fail(compressedAt.error());
  out_ += part.compressed();
  return end(std::move(entry), *compressedAt, part.compressed().size());
}

Result<std::string> ZipArchive::finish() {
  if (broken_) return fail("the archive failed before");
  std::size_t directoryAt = out_.size();
  for (const Entry& e : entries_) {
    put32(out_, kCentralSignature);
    put16(out_, kVersion);  // made by
    put16(out_, kVersion);  // needed
    put16(out_, 0);         // flags
    put16(out_, kDeflate);
    put16(out_, 0);  // time
    put16(out_, 0);  // date
    put32(out_, e.crc);
    put32(out_, e.compressed);
    put32(out_, e.size);
    put16(out_, static_cast<std::uint16_t>(e.name.size()));
    put16(out_, 0);  // extra field length
    put16(out_, 0);  // comment length
    put16(out_, 0);  // disk number
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, e.offset);
    out_ += e.name;
  }
  std::size_t directorySize = out_.size() - directoryAt;
  if (directoryAt > kMax32 || directorySize > kMax32) return fail("too large for a ZIP archive");
  put32(out_, kEndSignature);
  put16(out_, 0);  // this disk
  put16(out_, 0);  // the disk of the directory
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put32(out_, static_cast<std::uint32_t>(directorySize));
  put32(out_, static_cast<std::uint32_t>(directoryAt));
  put16(out_, 0);  // comment length
  broken_ = true;  // finished: nothing more can be added
  return std::move(out_);
}

}  // namespace kavelin
