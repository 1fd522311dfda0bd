#include "text/base64.hpp"

#include <array>
#include <cstdint>

namespace kavelin {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of each character of the alphabet, 0xFF for every other byte.
constexpr std::array<unsigned char, 256> sextets() {
  std::array<unsigned char, 256> values{};
  values.fill(0xFF);
  for (unsigned char i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}
constexpr std::array<unsigned char, 256> kSextet = sextets();

// For the character at each place of a group of four, its bits already shifted into place, and
// a bit above the 24 of a group for a character outside the alphabet: a group decodes with four
// look-ups, and one test tells whether any of them failed. Pictures are megabytes of Base64.
constexpr std::uint32_t kOutside = 1u << 24;
constexpr std::array<std::uint32_t, 256> shifted(int shift) {
  std::array<std::uint32_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    unsigned char v = kSextet[static_cast<std::size_t>(c)];
    values[static_cast<std::size_t>(c)] = v == 0xFF ? kOutside : std::uint32_t{v} << shift;
  }
  return values;
}
constexpr std::array<std::uint32_t, 256> kPlace0 = shifted(18);
constexpr std::array<std::uint32_t, 256> kPlace1 = shifted(12);
constexpr std::array<std::uint32_t, 256> kPlace2 = shifted(6);
constexpr std::array<std::uint32_t, 256> kPlace3 = shifted(0);

}  // namespace

std::string base64Encode(std::string_view bytes) {
  const char* alphabet = kAlphabet;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(left == 2 ? alphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3);
  auto at = [&](std::size_t i) { return kSextet[static_cast<unsigned char>(text[i])]; };
  std::size_t full = pad ? text.size() - 4 : text.size();
  const unsigned char* src = reinterpret_cast<const unsigned char*>(text.data());
  char* dst = out.data();
  for (std::size_t i = 0; i < full; i += 4) {
    std::uint32_t v =
        kPlace0[src[i]] | kPlace1[src[i + 1]] | kPlace2[src[i + 2]] | kPlace3[src[i + 3]];
    if (v & kOutside) return std::nullopt;
    dst[0] = static_cast<char>(v >> 16);
    dst[1] = static_cast<char>(v >> 8);
    dst[2] = static_cast<char>(v);
    dst += 3;
  }
  if (pad) {
    std::size_t i = full;
    unsigned a = at(i), b = at(i + 1), c = pad == 1 ? at(i + 2) : 0;
    if ((a | b | c) & 0x80) return std::nullopt;
    unsigned v = a << 18 | b << 12 | c << 6;
    *dst++ = static_cast<char>(v >> 16);
    if (pad == 1) *dst++ = static_cast<char>(v >> 8);
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

}  // namespace kavelin
