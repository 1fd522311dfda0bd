#include "text/json_pull.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "text/json.hpp"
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

// Reads a member's name and the colon after it; a skipped member's name (key null) is only
// checked.
bool JsonPull::readKey(std::string* key) {
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') return failed();
  if (key) key->clear();
  if (!readString(key)) return false;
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

// The number grammar of RFC 8259. A number too large for a double is no number (1e400), as
// for nlohmann's parser; one too small for it is zero.
bool JsonPull::readNumber(Number& number) {
  const std::size_t size = text_.size();
  const std::size_t start = pos_;
  number.negative = pos_ < size && text_[pos_] == '-';
  if (number.negative) ++pos_;
  if (pos_ >= size || !isDigit(text_[pos_])) return failed();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t magnitude = 0;
  bool fits = true;
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < size && isDigit(text_[pos_])) {
      auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (magnitude > (kMax - digit) / 10) fits = false;
      if (fits) magnitude = magnitude * 10 + digit;
      ++pos_;
    }
  }
  bool whole = true;
  if (pos_ < size && text_[pos_] == '.') {
    whole = false;
    ++pos_;
    if (pos_ >= size || !isDigit(text_[pos_])) return failed();
    while (pos_ < size && isDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    whole = false;
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= size || !isDigit(text_[pos_])) return failed();
    while (pos_ < size && isDigit(text_[pos_])) ++pos_;
  }
  // A negative integer reaches one further than the positive ones of the same width.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  number.whole = whole && fits && (!number.negative || magnitude <= kMinMagnitude);
  number.magnitude = magnitude;
  if (number.whole) return true;
  std::string token(text_.substr(start, pos_ - start));
  number.real = std::strtod(token.c_str(), nullptr);
  return std::isfinite(number.real) || failed();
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
    Number number;
    if (!readNumber(number)) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!number.whole || (!number.negative && number.magnitude > kMax)) return failed();
    out = number.negative ? number.negated() : static_cast<std::int64_t>(number.magnitude);
    return true;
  }
  return literal("null") || failed();
}

bool JsonPull::read(double& out) {
  if (!ok_) return false;
  skipSpace();
  if (pos_ < text_.size() && (text_[pos_] == '-' || isDigit(text_[pos_]))) {
    Number number;
    if (!readNumber(number)) return false;
    if (!number.whole) {
      out = number.real;
    } else if (number.negative) {
      out = static_cast<double>(number.negated());
    } else {
      out = static_cast<double>(number.magnitude);
    }
    return true;
  }
  return literal("null") || failed();
}

bool JsonPull::skip() {
  return value(nullptr, 0);
}

bool JsonPull::raw(std::string_view& out) {
  if (!ok_) return false;
  skipSpace();
  const std::size_t start = pos_;
  if (!value(nullptr, 0)) return false;
  out = text_.substr(start, pos_ - start);
  return true;
}

bool JsonPull::read(Json& out, std::size_t maxDepth) {
  Json tree;
  if (!value(&tree, maxDepth)) return false;
  if (!tree.is_null()) out = std::move(tree);
  return true;
}

bool JsonPull::atEnd() {
  if (!ok_) return false;
  skipSpace();
  return pos_ == text_.size();
}

bool JsonPull::value(Json* tree, std::size_t maxDepth) {
  if (!ok_) return false;
  // The closing brackets of the containers entered, innermost last: nesting costs no recursion.
  std::string closers;
  // With a tree: the containers being filled, innermost last, the name of the member whose
  // value comes next, and the text of a string value.
  std::vector<Json*> filling;
  std::string key;
  std::string text;
  bool first = false;
  for (;;) {
    skipSpace();
    if (pos_ >= text_.size()) return failed();
    Json* slot = tree;
    if (tree && !filling.empty()) {
      Json& parent = *filling.back();
      if (parent.is_object()) {
        slot = &parent[key];
      } else {
        parent.push_back(nullptr);
        slot = &parent.back();
      }
    }
    char c = text_[pos_];
    if (c == '{' || c == '[') {
      ++pos_;
      closers.push_back(c == '{' ? '}' : ']');
      first = true;
      if (tree) {
        if (filling.size() >= maxDepth) return failed();
        *slot = c == '{' ? Json::object() : Json::array();
        filling.push_back(slot);
      }
    } else if (c == '"') {
      text.clear();
      if (!readString(tree ? &text : nullptr)) return false;
      if (tree) *slot = std::move(text);
    } else if (c == '-' || isDigit(c)) {
      Number number;
      if (!readNumber(number)) return false;
      if (tree) {
        if (!number.whole) {
          *slot = number.real;
        } else if (number.negative) {
          *slot = number.negated();
        } else {
          *slot = number.magnitude;
        }
      }
    } else if (literal("true")) {
      if (tree) *slot = true;
    } else if (literal("false")) {
      if (tree) *slot = false;
    } else if (!literal("null")) {
      return failed();
    }
    // Close every container that ends here, up to the next value.
    for (;;) {
      if (closers.empty()) return true;
      if (next(closers.back(), first)) {
        if (closers.back() == '}' && !readKey(tree ? &key : nullptr)) return false;
        break;
      }
      if (!ok_) return false;
      closers.pop_back();
      if (tree) filling.pop_back();
      first = false;
    }
  }
}

}  // namespace kavelin
