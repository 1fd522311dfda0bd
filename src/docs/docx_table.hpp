// Table blocks of a Word document, on a right-to-left grid as wide as the page's text.
#pragma once

#include <string>

#include "base/locks.hpp"
#include "docs/doc_model.hpp"
#include "docs/docx_picture.hpp"
#include "docs/xml.hpp"

namespace kavelin {

// The table's width in twentieths of a point: the A4 page less its two margins of 850.
inline constexpr std::int64_t kTableWidth = 10200;

// The table (as many columns as its longest row, short rows filled with empty cells) and the
// small paragraph after it; the empty text when no row has a cell. Pictures in its cells are
// numbered in order, row by row, cell by cell.
std::string tableXML(const DocBlock& block) KAVELIN_REQUIRES(DocxLock);
// The same table, written to out row by row: the cells that fill short rows are written, never
// held.
void addTable(XmlOut& out, const DocBlock& block) KAVELIN_REQUIRES(DocxLock);

}  // namespace kavelin
