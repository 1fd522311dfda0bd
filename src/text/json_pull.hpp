// The one JSON reader: a text read in place, value by value, without a tree in between unless a
// value is asked for as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "text/ascii.hpp"

namespace kavelin {

// Walks one JSON value in place. Bodies of many megabytes are mostly long strings (a document's
// pictures), so strings are scanned in runs of plain bytes and written straight into their
// fields: the text is read once and never held twice. Nesting costs no recursion, however deep.
//
// It accepts a leading byte-order mark and white space, RFC 8259 values, strings of valid UTF-8
// (escapes included, surrogates paired), numbers that a double can hold (1e400 is none), and
// anything after the first value ignored. Each read takes the next value; null is taken by every
// read and leaves the target as it was. A read fails on a value of another kind or on text that
// is not JSON, and may have written part of its target; after a failure every later read fails
// too.
class JsonPull {
 public:
  explicit JsonPull(std::string_view text);

  bool read(std::string& out);
  bool read(bool& out);
  // An integer that fits in 64 bits: 3.0, 1e2 and 2^63 are not.
  bool read(std::int64_t& out);
  // Any number, as the nearest double.
  bool read(double& out);
  // Any value, built as a tree of at most maxDepth nested arrays and objects; a deeper value
  // fails, since tearing a tree down recurses. Numbers keep their kind as nlohmann's own parser
  // keeps it: integers as integers (unsigned when not negative), others as doubles. Of two
  // members with one name the last wins, in the place of the first.
  // (out is a Json of text/json.hpp; only its forward declaration is included here, so that the
  // document model's reader need not compile the whole JSON library.)
  bool read(nlohmann::ordered_json& out, std::size_t maxDepth);
  // Any value, checked, and given as its text byte for byte, from its first byte to its last.
  bool raw(std::string_view& out);
  // Skips one value of any kind, checking it all the same.
  bool skip();

  // An object: member(key) is called for each member in order and must read or skip its value;
  // it returns false to stop with a failure.
  template <class Member>
  bool object(Member&& member);
  // An array: element() is called for each element and must read or skip it.
  template <class Element>
  bool array(Element&& element);

  bool ok() const { return ok_; }
  // True when every read succeeded and nothing but white space follows them.
  bool atEnd();

 private:
  enum class Open { none, object, array };
  struct Number {
    bool whole = false;  // no fraction or exponent, and within 64 bits
    bool negative = false;
    std::uint64_t magnitude = 0;
    double real = 0;  // when not whole
    // Negated in unsigned arithmetic, which reaches the most negative integer too.
    std::int64_t negated() const { return static_cast<std::int64_t>(0 - magnitude); }
  };
  // Enters an object or array: none for null (consumed), else the kind entered.
  bool enter(char open, Open& entered);
  // Before each element: true when one follows (the comma before it consumed), false at the
  // closing bracket (consumed) or on a failure.
  bool next(char close, bool& first);
  bool readKey(std::string* key);
  bool readString(std::string* out);
  bool readNumber(Number& number);
  // One value of any kind, into tree when given.
  bool value(nlohmann::ordered_json* tree, std::size_t maxDepth);
  bool literal(std::string_view word);
  bool escape(std::string* out);
  bool multiByte(std::string* out);
  void skipSpace();
  bool failed() {
    ok_ = false;
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The index of the record field a member names: an exact match first, otherwise one without
// regard to ASCII letter case; -1 when no field takes it. nameOf(field) gives a field's name.
template <class Fields, class NameOf>
int memberIndex(std::string_view key, const Fields& fields, NameOf nameOf) {
  int i = 0;
  for (const auto& field : fields) {
    if (nameOf(field) == key) return i;
    ++i;
  }
  i = 0;
  for (const auto& field : fields) {
    if (equalsFold(nameOf(field), key)) return i;
    ++i;
  }
  return -1;
}

inline int memberIndex(std::string_view key, std::initializer_list<std::string_view> fields) {
  return memberIndex(key, fields, [](std::string_view name) { return name; });
}

template <class Member>
bool JsonPull::object(Member&& member) {
  Open entered;
  if (!enter('{', entered)) return false;
  if (entered == Open::none) return true;
  std::string key;
  for (bool first = true; next('}', first);) {
    if (!readKey(&key) || !member(std::string_view(key)) || !ok_) return failed();
  }
  return ok_;
}

template <class Element>
bool JsonPull::array(Element&& element) {
  Open entered;
  if (!enter('[', entered)) return false;
  if (entered == Open::none) return true;
  for (bool first = true; next(']', first);) {
    if (!element() || !ok_) return failed();
  }
  return ok_;
}

}  // namespace kavelin
