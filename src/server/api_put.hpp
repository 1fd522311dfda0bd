// The copy route: the page sends each photo or video as the raw body of its own request.
#pragma once

#include "http/reply.hpp"

namespace kavelin {

// POST /api/put?p=<folder>&p=<folder>...&n=<name>, with an optional X-Mtime (ms since 1970) and
// the file's bytes as the body, copied by copyUpload. REQUIRES: the frame of its own has checked
// the token and the method and set the body limit to kPutBodyLimit.
// Replies {"path"} for a new file and {"path", "skipped": true} for one that already held the
// bytes; else the person's message, and the connection closes after it when the body ran (or
// was announced) past the limit.
Outcome putFile(http::Request& req);

}  // namespace kavelin
