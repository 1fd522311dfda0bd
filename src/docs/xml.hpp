// Text inside the XML parts of a document, which are written from fixed templates.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kavelin {

// The text escaped for XML character data and attribute values: the five markup characters
// and tab, line feed and carriage return as references, and every character XML 1.0 cannot hold
// (other controls, U+FFFE, U+FFFF, surrogates, bytes that are not UTF-8) as U+FFFD.
std::string xmlText(std::string_view text);

// Appends xmlText of the text.
void appendXmlText(std::string& out, std::string_view text);

// XML being written. Without a drain it keeps everything, for a part that is small or a piece a
// caller wants as text; with one, it hands its text on whenever it holds a piece's worth, so the
// XML of a document's body is never held whole, however much a small model makes of it.
class XmlOut {
 public:
  static constexpr std::size_t kPiece = 256 * 1024;

  XmlOut() = default;
  explicit XmlOut(std::function<void(std::string_view)> drain) : drain_(std::move(drain)) {}

  XmlOut& operator+=(std::string_view markup) {
    text_ += markup;
    if (drain_ && text_.size() >= kPiece) flush();
    return *this;
  }
  // Appends xmlText of the text, a piece at a time.
  void escaped(std::string_view text);
  // Hands on what is held (nothing happens without a drain).
  void flush();
  // What is held: all of it without a drain.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  std::function<void(std::string_view)> drain_;
};

}  // namespace kavelin
