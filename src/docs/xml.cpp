#include "docs/xml.hpp"

#include "text/utf8.hpp"

namespace kavelin {

void appendXmlText(std::string& out, std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      char32_t c = nextCodePoint(text, pos);
      if (c == 0xFFFE || c == 0xFFFF || c == 0xFFFD) {
        out += kReplacement;
      } else {
        appendUtf8(out, c);
      }
      continue;
    }
    ++pos;
    switch (byte) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (byte < 0x20) {
          out += kReplacement;
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
  }
}

std::string xmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendXmlText(out, text);
  return out;
}

}  // namespace kavelin

namespace kavelin {

void XmlOut::escaped(std::string_view text) {
  if (!drain_) {
    appendXmlText(text_, text);
    return;
  }
  while (!text.empty()) {
    // Cut before a byte that starts a character (or stands alone): the escaping decides each
    // character from its own bytes, so the pieces escape to what the whole text would.
    std::size_t cut = text.size() <= kPiece ? text.size() : kPiece;
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    if (cut == 0) cut = text.size() < kPiece ? text.size() : kPiece;
    appendXmlText(text_, text.substr(0, cut));
    text.remove_prefix(cut);
    if (text_.size() >= kPiece) flush();
  }
}

void XmlOut::flush() {
  if (!drain_ || text_.empty()) return;
  drain_(text_);
  text_.clear();
}

}  // namespace kavelin
