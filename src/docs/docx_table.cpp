#include "docs/docx_table.hpp"

#include <algorithm>

#include "docs/docx.hpp"
#include "shell/patterns.hpp"

namespace kavelin {
namespace {

constexpr std::int64_t kCellSize = 11;
constexpr std::int64_t kCellSpaceAfter = 2;
constexpr std::int64_t kSpacerSize = 6;
constexpr std::int64_t kSpacerSpaceAfter = 4;

// Each column's width: its percentage of the table when that is above 0, else an equal share.
// Percentages are not scaled to a total, so the grid may be wider or narrower than the table.
std::vector<std::string> columnWidths(const DocBlock& block, std::size_t columns) {
  std::vector<std::string> widths;
  const std::string share = std::to_string(kTableWidth / static_cast<std::int64_t>(columns));
  for (std::size_t i = 0; i < columns; ++i) {
    if (i < block.widths.size() && block.widths[i] > 0) {
      widths.push_back(productText(block.widths[i], kTableWidth, 100));
    } else {
      widths.push_back(share);
    }
  }
  return widths;
}

std::string tableProperties(const DocBlock& block) {
  const std::string line = block.border == "dashed" ? "dashed" : "single";
  std::string x = "<w:tblPr><w:bidiVisual/><w:tblW w:w=\"10200\" w:type=\"dxa\"/><w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    x += std::string("<w:") + side + " w:val=\"" + line +
         "\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>";
  }
  // The schema orders tblLayout after tblBorders; Word reports a file that breaks the order of
  // table properties as damaged.
  x += "</w:tblBorders><w:tblLayout w:type=\"fixed\"/>";
  x += "<w:tblCellMar><w:top w:w=\"60\" w:type=\"dxa\"/><w:left w:w=\"100\" w:type=\"dxa\"/>"
       "<w:bottom w:w=\"60\" w:type=\"dxa\"/><w:right w:w=\"100\" w:type=\"dxa\"/></w:tblCellMar>";
  x += "</w:tblPr>";
  return x;
}

void addCell(XmlOut& out, const DocBlock& block, const DocCell& cell, const std::string& width,
             bool keep) KAVELIN_REQUIRES(DocxLock) {
  out += "<w:tc><w:tcPr><w:tcW w:w=\"" + width + "\" w:type=\"dxa\"/>";
  // shd before vAlign: the order the schema gives cell properties.
  if (RE2::FullMatch(cell.shade, patterns().hexColorPattern)) {
    out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + cell.shade + "\"/>";
  }
  if (block.center) out += "<w:vAlign w:val=\"center\"/>";
  out += "</w:tcPr>";
  const std::string_view align = block.center ? "center" : "";
  if (cell.paras.empty()) {
    addParagraph(out, {}, "", align, kCellSize, kCellSpaceAfter, keep);
  }
  for (const auto& para : cell.paras) {
    addParagraph(out, para, "", align, kCellSize, kCellSpaceAfter, keep);
  }
  out += "</w:tc>";
}

}  // namespace

void addTable(XmlOut& out, const DocBlock& block) {
  std::size_t columns = 0;
  for (const auto& row : block.rows) columns = std::max(columns, row.size());
  if (columns == 0) return;

  const std::vector<std::string> widths = columnWidths(block, columns);
  out += "<w:tbl>" + tableProperties(block) + "<w:tblGrid>";
  for (const auto& width : widths) out += "<w:gridCol w:w=\"" + width + "\"/>";
  out += "</w:tblGrid>";

  const DocCell padding;  // no shade, one empty paragraph
  for (std::size_t j = 0; j < block.rows.size(); ++j) {
    const auto& row = block.rows[j];
    out += "<w:tr><w:trPr><w:cantSplit/>";
    if (j == 0 && block.head) out += "<w:tblHeader/>";
    if (block.height > 0) {
      out += "<w:trHeight w:val=\"" + productText(block.height, 20) + "\" w:hRule=\"atLeast\"/>";
    }
    out += "</w:trPr>";
    // Keeping each row's paragraphs with the next keeps the rows together on one page.
    const bool keep = block.keep && j + 1 < block.rows.size();
    for (std::size_t k = 0; k < columns; ++k) {
      addCell(out, block, k < row.size() ? row[k] : padding, widths[k], keep);
    }
    out += "</w:tr>";
  }
  out += "</w:tbl>";
  addParagraph(out, {}, "", "", kSpacerSize, kSpacerSpaceAfter, false);
}

std::string tableXML(const DocBlock& block) {
  XmlOut out;
  addTable(out, block);
  return out.take();
}

}  // namespace kavelin
