// The small document model a page sends to be written as a Word document. Lengths are points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavelin {

// The fields are named in words; the JSON members they are read from are the short names of the
// wire (the run's "w", "h" and "b", the block's "t"), matched in readDocxRequest.

// One run of text, or a picture when img is not empty.
struct DocRun {
  std::string text;         // each line feed starts a new line in the paragraph
  std::string img;          // a data URI of a PNG or JPEG picture
  std::int64_t width = 0;   // "w": picture width
  std::int64_t height = 0;  // "h": picture height
  bool bold = false;        // "b"
  std::string color;        // six hexadecimal digits; any other form is ignored
  std::int64_t size = 0;    // font size, used from 1 to 96
};

struct DocCell {
  std::vector<std::vector<DocRun>> paras;
  std::string shade;  // fill colour, as color
};

struct DocBlock {
  std::string type;  // "t": "p", "h1", "h2", "table" or "break"; anything else gives nothing
  std::vector<DocRun> runs;
  std::string align;  // exactly "center" centres
  std::vector<std::vector<DocCell>> rows;
  bool head = false;
  std::vector<std::int64_t> widths;  // percent of the table width
  std::int64_t height = 0;           // minimum row height
  std::string border;                // "dashed", else single lines
  std::int64_t space = 0;            // after a paragraph; 0 means 6
  bool keep = false;
  bool center = false;
};

struct Doc {
  std::string title;
  std::string credit;
  std::vector<DocBlock> blocks;
};

// The body of /api/docx.
struct DocxRequest {
  std::string name;
  Doc doc;
};

// The most one document may hold. No real document comes near: a book of a thousand pages holds
// some 30,000 paragraphs, and Word's own tables stop at 63 columns. Within them the model of a
// request, and the time its XML takes, stay a small multiple of the request's body, however
// the body is made up.
struct DocLimits {
  // The body's blocks and the paragraphs of table cells, together.
  static constexpr std::size_t kBlocks = 100000;
  // The cells of every table, each table counted as its whole grid: its rows times its widest
  // row (at least one), since the writer fills every short row; and each of its widths.
  static constexpr std::size_t kCells = 200000;
  // The runs of every paragraph, in the body and in cells, and the line breaks in their texts:
  // each line past a run's first costs the writer as much as a run.
  static constexpr std::size_t kRuns = 200000;
};

// Reads a request body as the route frame reads every JSON body: the first JSON value, which
// must be an object (or null, the empty request); members matched to fields exactly first and
// otherwise without regard to case, other members skipped, null as the empty value; integers
// only where the model has integers. Fails (with no text of its own) on anything else, and as
// soon as the document passes one of the DocLimits.
Result<DocxRequest> readDocxRequest(std::string_view body);

}  // namespace kavelin
