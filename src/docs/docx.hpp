// The Word document writer: a Doc becomes the bytes of a DOCX file (WordprocessingML, ECMA-376
// Transitional), laid out right to left for Hebrew, Arial throughout, on A4.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/locks.hpp"
#include "base/result.hpp"
#include "docs/doc_model.hpp"
#include "docs/docx_picture.hpp"
#include "docs/xml.hpp"

namespace kavelin {

// The whole DOCX file: the seven parts, then one media entry per picture, every entry
// compressed with Deflate and without a time stamp. The body's XML is compressed as it is
// written, never held whole. Takes DocxLock for the whole build. Fails when the archive cannot
// be built (the ZIP format's limits, zlib).
Result<std::string> makeDocx(const std::string& title, const std::string& credit,
                             const std::vector<DocBlock>& blocks) KAVELIN_EXCLUDES(DocxLock);

// One right-to-left paragraph: the style (none when empty), keep with the next paragraph,
// the space after in points (before is always 0), centred when align is exactly "center", and
// the runs at the default size in points.
std::string paraXMLKeep(const std::vector<DocRun>& runs, std::string_view style,
                        std::string_view align, std::int64_t size, std::int64_t spaceAfter,
                        bool keep) KAVELIN_REQUIRES(DocxLock);
// The same paragraph, written to out.
void addParagraph(XmlOut& out, const std::vector<DocRun>& runs, std::string_view style,
                  std::string_view align, std::int64_t size, std::int64_t spaceAfter, bool keep)
    KAVELIN_REQUIRES(DocxLock);

// One run: a picture (picXML) when img is not empty, else text in Arial, right to left, at size
// when it lies from 1 to 96 and at the default size otherwise; a line feed becomes a line break.
std::string runXML(std::int64_t size, const DocRun& run) KAVELIN_REQUIRES(DocxLock);
// The same run, written to out.
void addRun(XmlOut& out, std::int64_t size, const DocRun& run) KAVELIN_REQUIRES(DocxLock);

// v × mul / div (truncated) as decimal text. Lengths come from the page as any 64-bit integer,
// so the product is formed in 128 bits and never wraps.
std::string productText(std::int64_t v, std::int64_t mul, std::int64_t div = 1);

}  // namespace kavelin
