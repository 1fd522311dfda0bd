// The copy route: the page sends each photo or video as the raw body of its own request; and the
// room on the disk that the page asks for before it sends them.
#pragma once

#include <cstddef>

#include "http/reply.hpp"

namespace kavelin {

// POST /api/put?p=<folder>&p=<folder>...&n=<name>, with an optional X-Mtime (ms since 1970) and
// the file's bytes as the body, copied by copyUpload. REQUIRES: the frame of its own has checked
// the token and the method and set the body limit to kPutBodyLimit.
// Replies {"path"} for a new file and {"path", "skipped": true} for one that already held the
// bytes; else the person's message, and the connection closes after it when the body ran (or
// was announced) past the limit.
Outcome putFile(http::Request& req);

// The longest head of a file in a batch, and the most files one batch may hold.
inline constexpr std::size_t kMaxPutHead = 64 * 1024;
inline constexpr std::size_t kMaxPutsFiles = 1024;

// POST /api/puts: several files in one body, each copied by copyUpload as /api/put copies it
// alone. Each file is a head line, "p=<folder>&...&n=<name>&m=<ms>&s=<size>" and a line feed (the
// query of /api/put, with m the X-Mtime and s the count of bytes), then exactly that many bytes.
// REQUIRES: the frame of /api/put.
// Replies {"results": [...]}, one record per file in the order sent, each the reply /api/put
// gives: {"path"}, {"path", "skipped": true} or {"error"}. A file that fails leaves the files
// after it to go on. A head that cannot be read (longer than kMaxPutHead, without s, past
// kMaxPutsFiles, or the body ending inside it or inside a file) ends the batch there: the reply
// holds the files before it, and the connection closes after it. No file read at all is the
// message of a bad body. With ?full=<k>, after k files in a row that failed for the disk the
// rest of the batch is read past without being copied, and the reply, its results ending there,
// also holds "stopped": true.
Outcome putFiles(http::Request& req);

// GET /api/space: {"free": n}, the bytes that copies may still take on the output folder's
// volume, so that the page can ask before a run that would not fit. Else the person's message.
Outcome roomLeft(http::Request& req);

}  // namespace kavelin
