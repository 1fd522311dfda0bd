#include "shell/token.hpp"

#include "platform/platform.hpp"

namespace kavelin {
namespace {

std::string randomHex(std::size_t bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  platform::randomBytes(raw.data(), raw.size());
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

std::string newToken() {
  return randomHex(24);
}

std::string newID() {
  return randomHex(10);
}

const std::string& pageToken() {
  static const std::string token = newToken();
  return token;
}

bool sameSecret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff = diff | static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

}  // namespace kavelin
