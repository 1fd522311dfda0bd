// Per-process secrets: the page token that every API call must carry, and job identifiers.
#pragma once

#include <string>

namespace kavelin {

// 48 lower-case hex digits from 24 random bytes.
std::string newToken();
// 20 lower-case hex digits from 10 random bytes.
std::string newID();

// The token of this process, made on first use (start-up touches it before anything else) and
// never changed. It leaves the process only inside served pages.
const std::string& pageToken();

// Compares in time that depends only on the lengths, so a caller cannot learn the token byte by
// byte from reply times.
bool sameSecret(std::string_view given, std::string_view expected);

}  // namespace kavelin
