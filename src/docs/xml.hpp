// Text inside the XML parts of a document, which are written from fixed templates.
#pragma once

#include <string>
#include <string_view>

namespace kavelin {

// The text escaped for XML character data and attribute values: the five markup characters
// and tab, line feed and carriage return as references, and every character XML 1.0 cannot hold
// (other controls, U+FFFE, U+FFFF, surrogates, bytes that are not UTF-8) as U+FFFD.
std::string xmlText(std::string_view text);

// Appends xmlText of the text.
void appendXmlText(std::string& out, std::string_view text);

}  // namespace kavelin
