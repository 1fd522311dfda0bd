// A document's limits, read as the body comes in, and the writer's XML compressed as it is
// written: what a request may hold is bounded however its body is made up, and a document
// written in pieces is the very one written whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/doc_model.hpp"
#include "docs/docx.hpp"
#include "docs/docx_table.hpp"
#include "docs/xml.hpp"
#include "zip_reader.hpp"

namespace kavelin {
namespace {

// The texts of n copies of a unit joined by commas.
std::string times(std::size_t n, const std::string& unit) {
  std::string out;
  out.reserve(n * (unit.size() + 1));
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += unit;
  }
  return out;
}

std::string tableOf(std::size_t rows, const std::string& row) {
  return R"({"doc":{"blocks":[{"t":"table","rows":[)" + times(rows, row) + "]}]}}";
}

// n line feeds as JSON writes them.
std::string breaks(std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) out += "\\n";
  return out;
}

TEST(DocLimits, EachLimitTakesItsLastElementAndRefusesTheNext) {
  const std::size_t blocks = DocLimits::kBlocks;
  const std::size_t runs = DocLimits::kRuns;
  const std::size_t cells = DocLimits::kCells;
  struct Case {
    const char* what;
    std::string atLimit;
    std::string past;
  };
  auto inCell = [](const std::string& paras) {
    return R"({"doc":{"blocks":[{"t":"table","rows":[[{"paras":[)" + paras + "]}]]}]}}";
  };
  auto inRun = [](const std::string& text) {
    return R"({"doc":{"blocks":[{"t":"p","runs":[{"text":")" + text + "\"}]}]}}";
  };
  auto widths = [](std::size_t n) {
    return R"({"doc":{"blocks":[{"t":"table","rows":[[{}]],"widths":[)" + times(n, "0") + "]}]}}";
  };
  const Case cases[] = {
      {"blocks", R"({"doc":{"blocks":[)" + times(blocks, "{}") + "]}}",
       R"({"doc":{"blocks":[)" + times(blocks + 1, "{}") + "]}}"},
      // The table is a block of its own.
      {"cell paragraphs count with the blocks", inCell(times(blocks - 1, "[]")),
       inCell(times(blocks, "[]"))},
      {"runs", R"({"doc":{"blocks":[{"t":"p","runs":[)" + times(runs, "{}") + "]}]}}",
       R"({"doc":{"blocks":[{"t":"p","runs":[)" + times(runs + 1, "{}") + "]}]}}"},
      // The run itself and its line breaks.
      {"line breaks count with the runs", inRun(breaks(runs - 1)), inRun(breaks(runs))},
      {"line breaks of the credit", R"({"doc":{"credit":")" + breaks(runs) + "\"}}",
       R"({"doc":{"credit":")" + breaks(runs + 1) + "\"}}"},
      {"a full grid", tableOf(400, "[" + times(500, "{}") + "]"),
       tableOf(401, "[" + times(500, "{}") + "]")},
      // The one cell of the table's one row is a cell too.
      {"widths count with the cells", widths(cells - 1), widths(cells)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(readDocxRequest(c.atLimit).ok()) << c.what;
    EXPECT_FALSE(readDocxRequest(c.past).ok()) << c.what;
  }
}

TEST(DocLimits, ARaggedTableIsCountedAsTheGridItMakes) {
  // One row of 4,000 cells and 4,000 empty rows: 24 KB of body, 16 million cells written.
  std::string ragged = R"({"doc":{"blocks":[{"t":"table","rows":[[)" + times(4000, "{}") + "]," +
                       times(4000, "[]") + "]}]}}";
  EXPECT_LT(ragged.size(), 25000u);
  EXPECT_FALSE(readDocxRequest(ragged).ok());
  // Empty rows first, the long one last: the same grid.
  std::string late = R"({"doc":{"blocks":[{"t":"table","rows":[)" + times(4000, "[]") + ",[" +
                     times(4000, "{}") + "]]}]}}";
  EXPECT_FALSE(readDocxRequest(late).ok());
  // Rows of at most 500 cells in 400 rows fit, however they are spread.
  std::string spread = R"({"doc":{"blocks":[{"t":"table","rows":[)" + times(399, "[]") + ",[" +
                       times(500, "{}") + "]]}]}}";
  auto read = readDocxRequest(spread);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->doc.blocks.at(0).rows.size(), 400u);
  // Two tables share the limit.
  std::string half =
      R"({"t":"table","rows":[)" + times(200, times(500, "{}").insert(0, "[") + "]") + "]}";
  EXPECT_TRUE(readDocxRequest(R"({"doc":{"blocks":[)" + half + "," + half + "]}}").ok());
  EXPECT_FALSE(readDocxRequest(R"({"doc":{"blocks":[)" + half + "," + half +
                               R"(,{"t":"table","rows":[[{}]]}]}})")
                   .ok());
}

// Texts whose escapes change their length, cut across the pieces of a drained XmlOut: every
// character stays whole and is escaped as in the text written at once.
TEST(XmlOut, TextInPiecesIsEscapedAsTheWholeText) {
  const std::size_t piece = XmlOut::kPiece;
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a Hebrew letter across the cut", std::string(piece - 1, 'a') + "\xD7\x90" + "b"},
      {"a sign of three bytes across the cut", std::string(piece - 2, 'a') + "\xE2\x82\xAA" + "&"},
      {"a sign of four bytes across the cut", std::string(piece - 3, '<') + "\xF0\x9F\x93\xB7"},
      {"a sequence cut short at the cut", std::string(piece - 1, 'a') + "\xE2\x82" + "x"},
      {"continuation bytes longer than a piece", std::string(piece + 10, '\x80') + "\"'\t\n\r"},
      {"a lead byte at the very end", std::string(2 * piece, '>') + "\xF0"},
      {"several pieces of markup characters", std::string(3 * piece + 7, '&')},
  };
  for (const auto& c : cases) {
    std::string drained;
    XmlOut out([&](std::string_view p) { drained += p; });
    out += "<w:t>";
    out.escaped(c.text);
    out += "</w:t>";
    out.flush();
    EXPECT_EQ(drained, "<w:t>" + xmlText(c.text) + "</w:t>") << c.what;
    EXPECT_TRUE(out.take().empty()) << c.what;
  }
}

TEST(MakeDocx, ABodyOfManyPiecesIsTheBodyWrittenWhole) {
  // A table of some megabytes of XML, a title and a credit of many pieces of escapes.
  DocBlock table;
  table.type = "table";
  table.rows.assign(300, std::vector<DocCell>(40));
  DocRun words;
  words.text = "שלום & \"להתראות\"\nשורה";
  table.rows[7][3].paras = {{words}};
  table.rows[200].resize(1);  // filled to the widest as it is written
  const std::string title(3 * XmlOut::kPiece, '&');
  const std::string credit = std::string(2 * XmlOut::kPiece, '<') + "\nסוף";

  auto bytes = makeDocx(title, credit, {table});
  ASSERT_TRUE(bytes.ok());
  auto entries = testing::readZip(*bytes);
  auto part = [&](const std::string& name) {
    for (const auto& e : entries) {
      if (e.name == name) return e.data;
    }
    ADD_FAILURE() << name;
    return std::string();
  };
  std::string whole;
  {
    Hold hold(DocxLock);
    whole = tableXML(table);
  }
  ASSERT_GT(whole.size(), 4 * XmlOut::kPiece);
  std::string document = part("word/document.xml");
  std::size_t from = document.find("<w:body>") + 8;
  EXPECT_EQ(document.substr(from, document.find("<w:sectPr>") - from), whole);
  EXPECT_NE(part("docProps/core.xml").find("<dc:title>" + xmlText(title) + "</dc:title>"),
            std::string::npos);
  std::string footer = part("word/footer1.xml");
  EXPECT_NE(footer.find(xmlText(std::string(2 * XmlOut::kPiece, '<')) + "</w:t><w:br/>"),
            std::string::npos);
}

}  // namespace
}  // namespace kavelin
