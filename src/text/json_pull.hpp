// Reading a JSON body of many megabytes straight into a record, without a tree in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kavelin {

// Walks one JSON value in place, value by value, for bodies that are mostly long strings (a
// document's pictures): strings are scanned in runs of plain bytes and written straight into
// their fields, so the body is read once and never held twice.
//
// It accepts what the tree reader of decodeJson accepts: a leading byte-order mark and white
// space, RFC 8259 values, strings of valid UTF-8 (escapes included, surrogates paired), and
// anything after the first value ignored. Each read takes the next value; null is taken by every
// read and leaves the target as it was. A read fails on a value of another kind or on text that
// is not JSON; after a failure every later read fails too.
class JsonPull {
 public:
  explicit JsonPull(std::string_view text);

  bool read(std::string& out);
  bool read(bool& out);
  // An integer that fits in 64 bits: 3.0, 1e2 and 2^63 are not.
  bool read(std::int64_t& out);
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

 private:
  enum class Open { none, object, array };
  // Enters an object or array: none for null (consumed), else the kind entered.
  bool enter(char open, Open& entered);
  // Before each element: true when one follows (the comma before it consumed), false at the
  // closing bracket (consumed) or on a failure.
  bool next(char close, bool& first);
  bool readKey(std::string& key);
  bool readString(std::string* out);
  bool readNumber(bool& integer, std::int64_t& value);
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
// regard to ASCII letter case; -1 when no field takes it.
int memberIndex(std::string_view key, std::initializer_list<std::string_view> fields);

template <class Member>
bool JsonPull::object(Member&& member) {
  Open entered;
  if (!enter('{', entered)) return false;
  if (entered == Open::none) return true;
  std::string key;
  for (bool first = true; next('}', first);) {
    if (!readKey(key) || !member(std::string_view(key)) || !ok_) return failed();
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
