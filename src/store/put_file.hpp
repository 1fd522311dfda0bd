// The copy endpoint: the page sends each photo or video as the raw body of its own request,
// and this writes it as a new file under the output folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/http.hpp"

namespace kavelin {

// A body may hold up to exactly this many bytes (8 GiB); one byte more fails the copy.
inline constexpr std::uint64_t kPutBodyLimit = 8589934592;

// POST /api/put?p=<folder>&p=<folder>...&n=<name>, with X-Token, an optional X-Mtime (ms since
// 1970) and the file's bytes as the body. REQUIRES: the frame of its own has checked the token
// and the method and set the body limit to kPutBodyLimit.
// On success: 200 {"path": the new file}; the body went through "<path>.part", created
// exclusively, and the final name appeared only by a rename that never replaces a file. When a
// file under the name or one of its numbered variants holds exactly the body's bytes (compared
// while the body streams, Content-Length 1 or more): 200 {"path": that file, "skipped": true},
// the file and its time untouched.
// On failure: putError with the person's message; no ".part" file and no partial file remain.
// A body cut off over the limit also closes the connection. Holds the program busy while the
// body streams. Takes no lock.
http::Reply putFile(http::Request& req);

// The failure reply of putFile: 400, Content-Type "application/json; charset=utf-8" only, and
// {"error": message} with a line break.
http::Reply putError(std::string_view message);

}  // namespace kavelin
