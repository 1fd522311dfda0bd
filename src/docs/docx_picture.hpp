// Pictures inside a Word document: the inline drawing of a picture run, and the pictures of the
// document being built, which become its media entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/locks.hpp"
#include "docs/doc_model.hpp"

namespace kavelin {

// One picture met while a document is built: its file extension ("png" or "jpg") and bytes.
struct DocxPicture {
  std::string ext;
  std::string data;
};

// DocxLock makes document builds run one at a time: it is held for the whole of makeDocx, and
// DocPictures, the pictures of the document being built (a picture's number is its position
// counted from 1), is touched only while it is held.
extern Mutex DocxLock;
extern std::vector<DocxPicture> DocPictures KAVELIN_GUARDED_BY(DocxLock);

// The two parts of a picture's data URI, "data:image/png;base64,..." or with "jpeg": the
// extension ("png" or "jpg") and the Base64 payload. Nothing for any other type, capitals
// included, or an empty payload.
struct PictureURI {
  std::string_view ext;
  std::string_view payload;
};
std::optional<PictureURI> splitPictureURI(std::string_view img);

// A run holding the picture inline, sized in points (width 1 to 500, else 80; height 1 to 700,
// else the width), appended to DocPictures. The empty text, and nothing recorded, when img is
// not a PNG or JPEG data URI or its payload is not Base64 of at least one byte.
std::string picXML(const DocRun& run) KAVELIN_REQUIRES(DocxLock);

// One relationship line per element of DocPictures, each ending in a line feed.
std::string picRels() KAVELIN_REQUIRES(DocxLock);

}  // namespace kavelin
