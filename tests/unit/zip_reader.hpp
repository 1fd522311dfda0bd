// Reads a ZIP archive back for tests, from its end record through its central directory to each
// local header, checking as it goes what a strict reader would check.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin::testing {

struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::string data;  // inflated
};

inline std::uint32_t le(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

inline std::string inflateRaw(std::string_view in, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END) << "the Deflate stream does not end where the sizes say";
  EXPECT_EQ(z.total_out, size);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the Deflate stream";
  inflateEnd(&z);
  return out;
}

// Every entry in directory order. Fails the test on any inconsistency between the directory,
// the local headers, the sizes and the CRC-32.
inline std::vector<ZipEntry> readZip(std::string_view zip) {
  std::vector<ZipEntry> entries;
  if (zip.size() < 22) {
    ADD_FAILURE() << "too short for a ZIP archive";
    return entries;
  }
  std::size_t end = zip.size() - 22;  // no archive comment is written
  EXPECT_EQ(le(zip, end, 4), 0x06054b50u);
  std::size_t count = le(zip, end + 10, 2);
  EXPECT_EQ(le(zip, end + 8, 2), count);
  std::size_t dirSize = le(zip, end + 12, 4);
  std::size_t at = le(zip, end + 16, 4);
  EXPECT_EQ(at + dirSize, end) << "the directory ends where the end record starts";
  std::size_t expectedLocal = 0;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
    ZipEntry e;
    e.flags = static_cast<std::uint16_t>(le(zip, at + 8, 2));
    e.method = static_cast<std::uint16_t>(le(zip, at + 10, 2));
    e.time = static_cast<std::uint16_t>(le(zip, at + 12, 2));
    e.date = static_cast<std::uint16_t>(le(zip, at + 14, 2));
    e.crc = le(zip, at + 16, 4);
    std::size_t compressed = le(zip, at + 20, 4);
    std::size_t size = le(zip, at + 24, 4);
    std::size_t nameLen = le(zip, at + 28, 2);
    std::size_t extra = le(zip, at + 30, 2) + le(zip, at + 32, 2);
    std::size_t local = le(zip, at + 42, 4);
    e.name = std::string(zip.substr(at + 46, nameLen));
    at += 46 + nameLen + extra;

    EXPECT_EQ(local, expectedLocal) << e.name << ": entries follow one another";
    EXPECT_EQ(le(zip, local, 4), 0x04034b50u) << e.name;
    EXPECT_EQ(le(zip, local + 6, 2), e.flags) << e.name;
    EXPECT_EQ(le(zip, local + 8, 2), e.method) << e.name;
    EXPECT_EQ(le(zip, local + 10, 2), e.time) << e.name;
    EXPECT_EQ(le(zip, local + 12, 2), e.date) << e.name;
    EXPECT_EQ(le(zip, local + 14, 4), e.crc) << e.name;
    EXPECT_EQ(le(zip, local + 18, 4), compressed) << e.name;
    EXPECT_EQ(le(zip, local + 22, 4), size) << e.name;
    EXPECT_EQ(zip.substr(local + 30, nameLen), e.name);
    std::size_t dataAt = local + 30 + nameLen + le(zip, local + 28, 2);
    if (e.method == 8) e.data = inflateRaw(zip.substr(dataAt, compressed), size);
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
    EXPECT_EQ(crc, e.crc) << e.name;
    expectedLocal = dataAt + compressed;
    entries.push_back(std::move(e));
  }
  EXPECT_EQ(expectedLocal, le(zip, end + 16, 4)) << "the directory follows the last entry";
  return entries;
}

}  // namespace kavelin::testing
