#include "text/json_pull.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace kavelin {
namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and the
// backslash. The scan copies runs of them at once, which is nearly all of a picture's Base64.
constexpr std::array<bool, 256> plainBytes() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}
constexpr std::array<bool, 256> kPlain = plainBytes();

// Eight bytes at a time while none of them ends the run (a quote, a backslash, a control
// character or a byte of a longer UTF-8 sequence), then byte by byte.
std::size_t plainRun(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  while (at + 8 <= text.size()) {
    std::uint64_t v;
    std::memcpy(&v, text.data() + at, 8);
    std::uint64_t stop = (v & kHighs) | zeroByte(v ^ (kOnes * '"')) | zeroByte(v ^ (kOnes * '\\')) |
                         ((v - kOnes * 0x20) & ~v & kHighs);
    if (stop) break;
    at += 8;
  }
  while (at < text.size() && kPlain[static_cast<unsigned char>(text[at])]) ++at;
  return at;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JsonPull::JsonPull(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void JsonPull::skipSpace() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
}

bool JsonPull::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

bool JsonPull::enter(char open, Open& entered) {
  if (!ok_) return false;
  skipSpace();
  if (pos_ < text_.size() && text_[pos_] == open) {
    ++pos_;
    entered = open == '{' ? Open::object : Open::array;
    return true;
  }
  if (literal("null")) {
    entered = Open::none;
    return true;
  }
  return failed();
}

bool JsonPull::next(char close, bool& first) {
  if (!ok_) return false;
  skipSpace();
  if (pos_ >= text_.size()) return failed();
  char c = text_[pos_];
  if (c == close) {
    ++pos_;
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return failed();
  ++pos_;
  return true;
}

bool JsonPull::readKey(std::string& key) {
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') return failed();
  key.clear();
  if (!readString(&key)) return false;
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != ':') return failed();
  ++pos_;
  return true;
}

// At the opening quote. Appends the decoded text to out (when given) and ends past the closing
// quote.
bool JsonPull::readString(std::string* out) {
  ++pos_;
  const std::size_t size = text_.size();
  for (;;) {
    std::size_t run = plainRun(text_, pos_);
    if (out && run > pos_) out->append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= size) return failed();
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!escape(out)) return false;
    } else if (c >= 0x80) {
      if (!multiByte(out)) return false;
    } else {
      return failed();  // a control character must be escaped
    }
  }
}

// One UTF-8 sequence in its shortest form, of no surrogate and not beyond U+10FFFF (RFC 3629).
bool JsonPull::multiByte(std::string* out) {
  auto at = [&](std::size_t i) -> unsigned {
    return pos_ + i < text_.size() ? static_cast<unsigned char>(text_[pos_ + i]) : 0;
  };
  unsigned b0 = at(0);
  unsigned lo = 0x80, hi = 0xBF;
  std::size_t len;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return failed();
  }
  if (unsigned b1 = at(1); b1 < lo || b1 > hi) return failed();
  for (std::size_t i = 2; i < len; ++i) {
    if (unsigned b = at(i); b < 0x80 || b > 0xBF) return failed();
  }
  if (out) out->append(text_.data() + pos_, len);
  pos_ += len;
  return true;
}

// At the backslash.
bool JsonPull::escape(std::string* out) {
  auto hex4 = [&](std::size_t at, char32_t& cp) {
    if (at + 4 > text_.size()) return false;
    cp = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int v = hexValue(text_[at + i]);
      if (v < 0) return false;
      cp = cp << 4 | static_cast<char32_t>(v);
    }
    return true;
  };
  if (pos_ + 1 >= text_.size()) return failed();
  char kind = text_[pos_ + 1];
  char plain = 0;
  switch (kind) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return failed();
  }
  if (plain) {
    if (out) out->push_back(plain);
    pos_ += 2;
    return true;
  }
  char32_t cp;
  if (!hex4(pos_ + 2, cp)) return failed();
  pos_ += 6;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return failed();  // a low surrogate alone
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    char32_t low;
    if (text_.substr(pos_, 2) != "\\u" || !hex4(pos_ + 2, low) || low < 0xDC00 || low > 0xDFFF) {
      return failed();
    }
    pos_ += 6;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  if (out) appendUtf8(*out, cp);
  return true;
}

// The number grammar of RFC 8259. integer: no fraction or exponent, and within 64 bits.
bool JsonPull::readNumber(bool& integer, std::int64_t& value) {
  const std::size_t size = text_.size();
  const std::size_t start = pos_;
  bool negative = pos_ < size && text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= size || !isDigit(text_[pos_])) return failed();
  // Gathered as the negative value, which reaches one further than the positive.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t gathered = 0;
  bool fits = true;
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < size && isDigit(text_[pos_])) {
      int digit = text_[pos_] - '0';
      if (gathered < (kMin + digit) / 10) fits = false;
      if (fits) gathered = gathered * 10 - digit;
      ++pos_;
    }
  }
  integer = true;
  if (pos_ < size && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (pos_ >= size || !isDigit(text_[pos_])) return failed();
    while (pos_ < size && isDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= size || !isDigit(text_[pos_])) return failed();
    while (pos_ < size && isDigit(text_[pos_])) ++pos_;
  }
  if (!negative && gathered == kMin) fits = false;
  if (!fits) integer = false;
  if (integer) {
    value = negative ? gathered : -gathered;
    return true;
  }
  // As the tree reader does, a number too large for a double is no number (1e400).
  std::string token(text_.substr(start, pos_ - start));
  return std::isfinite(std::strtod(token.c_str(), nullptr)) || failed();
}

bool JsonPull::read(std::string& out) {
  if (!ok_) return false;
  skipSpace();
  if (pos_ < text_.size() && text_[pos_] == '"') {
    out.clear();
    return readString(&out);
  }
  return literal("null") || failed();
}

bool JsonPull::read(bool& out) {
  if (!ok_) return false;
  skipSpace();
  if (literal("true")) {
    out = true;
    return true;
  }
  if (literal("false")) {
    out = false;
    return true;
  }
  return literal("null") || failed();
}

bool JsonPull::read(std::int64_t& out) {
  if (!ok_) return false;
  skipSpace();
  if (pos_ < text_.size() && (text_[pos_] == '-' || isDigit(text_[pos_]))) {
    bool integer = false;
    std::int64_t value = 0;
    if (!readNumber(integer, value) || !integer) return failed();
    out = value;
    return true;
  }
  return literal("null") || failed();
}

bool JsonPull::skip() {
  if (!ok_) return false;
  // The closing brackets of the containers entered, innermost last: nesting costs no recursion.
  std::vector<char> closers;
  bool first = false;
  std::string key;
  for (;;) {
    skipSpace();
    if (pos_ >= text_.size()) return failed();
    char c = text_[pos_];
    if (c == '{' || c == '[') {
      ++pos_;
      closers.push_back(c == '{' ? '}' : ']');
      first = true;
    } else if (c == '"') {
      if (!readString(nullptr)) return false;
    } else if (c == '-' || isDigit(c)) {
      bool integer;
      std::int64_t value;
      if (!readNumber(integer, value)) return false;
    } else if (!literal("true") && !literal("false") && !literal("null")) {
      return failed();
    }
    // Close every container that ends here, up to the next value.
    for (;;) {
      if (closers.empty()) return true;
      if (next(closers.back(), first)) {
        if (closers.back() == '}' && !readKey(key)) return false;
        break;
      }
      if (!ok_) return false;
      closers.pop_back();
      first = false;
    }
  }
}

int memberIndex(std::string_view key, std::initializer_list<std::string_view> fields) {
  int i = 0;
  for (std::string_view field : fields) {
    if (field == key) return i;
    ++i;
  }
  i = 0;
  for (std::string_view field : fields) {
    if (equalsFold(field, key)) return i;
    ++i;
  }
  return -1;
}

}  // namespace kavelin
