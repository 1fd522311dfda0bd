// UTF-8 one code point at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavelin {

// Decodes one UTF-8 sequence at pos and advances pos past it. A byte that does not start a
// valid, shortest-form sequence decodes as U+FFFD on its own, so every text yields valid UTF-8.
char32_t nextCodePoint(std::string_view s, std::size_t& pos);
// Appends the code point's UTF-8 bytes.
void appendUtf8(std::string& out, char32_t cp);
// White space in the Unicode sense: the ASCII spaces and line breaks, U+0085, U+00A0 and the
// space separators of category Zs, Zl and Zp.
bool isUnicodeSpace(char32_t c);

}  // namespace kavelin
