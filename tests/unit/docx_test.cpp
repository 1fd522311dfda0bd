// The XML of a Word document piece by piece: runs, paragraphs and their contexts, tables and
// pictures. Word processors read these parts by their exact elements and order, so most cases
// compare whole texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/docx.hpp"
#include "docs/docx_picture.hpp"
#include "docs/docx_table.hpp"
#include "docs/xml.hpp"
#include "shell/patterns.hpp"
#include "text/base64.hpp"
#include "zip_reader.hpp"

namespace kavelin {
namespace {

// Checks the writer's XML at three levels: escaped text, single runs, pictures and tables made by
// direct calls, and whole archives from makeDocx that are unzipped again. Pictures pass through
// the shared list DocPictures: picXML appends to it, the position gives the picture's number, and
// picRels lists what was collected. Tests that call runXML, picXML or tableXML directly therefore
// hold DocxLock, and those that depend on numbers clear the list first. makeDocx is called without
// the lock held. The small helpers below compose the expected text, so a change of layout is
// mended in one place.
const std::string kFonts = R"(<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/>)";

// A text run as the writer lays it out: fonts, then what the case adds, then the sizes.
std::string textRun(const std::string& props, int halfPoints, const std::string& content) {
  // Sizes are in half-points, so 12 pt is written as 24. Word takes the size of right-to-left text
  // from w:szCs, which is why both elements carry the number.
  std::string sz = std::to_string(halfPoints);
  return "<w:r><w:rPr>" + kFonts + props + "<w:sz w:val=\"" + sz + "\"/><w:szCs w:val=\"" + sz +
         "\"/><w:rtl/></w:rPr>" + content + "</w:r>";
}

// Without xml:space="preserve" a word processor may drop spaces at the ends of the text. The
// argument must already be escaped, as in t("a&#xD;").
std::string t(const std::string& text) {
  return "<w:t xml:space=\"preserve\">" + text + "</w:t>";
}

// The other fields keep their defaults, so the run is written in the size its context gives.
DocRun text(std::string s) {
  DocRun r;
  r.text = std::move(s);
  return r;
}

// A tiny real PNG (1 × 1) and a tiny JPEG header: the writer never reads a picture's pixels.
const std::string kPngBytes(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
// The length is given because the bytes contain zeros: read as a C string, this would end after
// the fourth byte.
const std::string kJpegBytes("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
// Must stay below the byte constants, since objects at namespace scope in one file are initialised
// in the order they are defined.
const std::string kPng = "data:image/png;base64," + base64Encode(kPngBytes);
const std::string kJpeg = "data:image/jpeg;base64," + base64Encode(kJpegBytes);

// A width or height of 0 counts as not given and leads to the writer's fallback size.
DocRun picture(const std::string& img, std::int64_t w = 0, std::int64_t h = 0) {
  DocRun r;
  r.img = img;
  r.width = w;
  r.height = h;
  return r;
}

// The parts of the archive makeDocx writes, by name.
std::vector<testing::ZipEntry> build(const std::vector<DocBlock>& blocks,
                                     const std::string& title = "",
                                     const std::string& credit = "") {
  auto bytes = makeDocx(title, credit, blocks);
  EXPECT_TRUE(bytes.ok());
  // The empty list lets part report the missing entry by name.
  if (!bytes) return {};
  return testing::readZip(*bytes);
}

// Records a failure instead of asserting: the ASSERT macros return without a value and so cannot
// be used in a function that returns a string.
std::string part(const std::vector<testing::ZipEntry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return e.data;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// What w:body holds before the section properties.
std::string bodyOf(const std::vector<DocBlock>& blocks) {
  std::string doc = part(build(blocks), "word/document.xml");
  std::size_t from = doc.find("<w:body>");
  std::size_t to = doc.find("<w:sectPr>");
  // The message takes the place of the body, so the caller's comparison fails and prints the whole
  // document.
  if (from == std::string::npos || to == std::string::npos) return "no body in " + doc;
  // 8 is the length of "<w:body>".
  return doc.substr(from + 8, to - from - 8);
}

// A byte that is not part of valid UTF-8 is replaced by itself, so the three bytes of a surrogate
// give three signs. U+FFFE is validly encoded but not allowed in XML, so its three bytes give one.
// The case with a zero byte states its length, 5, or it would end after the first letter.
TEST(XmlText, EscapesMarkupAndReplacesWhatXmlCannotHold) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a \"b\" 'c' & <d>", "a &#34;b&#34; &#39;c&#39; &amp; &lt;d&gt;"},
      {"\t\n\r", "&#x9;&#xA;&#xD;"},
      {std::string("a\0b\x01\x1f", 5), "a\uFFFDb\uFFFD\uFFFD"},
      {"\x7f", "\x7f"},
      {"שלום \U0001F600", "שלום \U0001F600"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\uFFFD\uFFFD"},  // U+FFFE, U+FFFF
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate, byte by byte
      {"a\xff\xc3", "a\uFFFD\uFFFD"},                // not UTF-8, and a sequence cut short
      {"\xEF\xBF\xBD", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlText(c.in), c.out) << c.in;
}

// A size counts from 1 to 96 points and is doubled: 96 gives 192, while 97 falls back to the
// context's 12 pt, written 24. A colour must be exactly six hexadecimal digits and keeps its case;
// otherwise it is left out and the run is still written. Each line feed becomes w:br between two
// texts, so "a\n" ends with an empty one.
TEST(RunXML, SizesColoursBoldAndLines) {
  auto run = [](auto change) {
    DocRun r = text("שלום");
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    DocRun run;
    std::string xml;
  } cases[] = {
      {"plain", run([](DocRun&) {}), textRun("", 24, t("שלום"))},
      {"size 0", run([](DocRun& r) { r.size = 0; }), textRun("", 24, t("שלום"))},
      {"size -3", run([](DocRun& r) { r.size = -3; }), textRun("", 24, t("שלום"))},
      {"size 97", run([](DocRun& r) { r.size = 97; }), textRun("", 24, t("שלום"))},
      {"size 96", run([](DocRun& r) { r.size = 96; }), textRun("", 192, t("שלום"))},
      {"size 1", run([](DocRun& r) { r.size = 1; }), textRun("", 2, t("שלום"))},
      {"bold", run([](DocRun& r) { r.bold = true; }), textRun("<w:b/><w:bCs/>", 24, t("שלום"))},
      {"colour kept as written", run([](DocRun& r) { r.color = "7a7A86"; }),
       textRun(R"(<w:color w:val="7a7A86"/>)", 24, t("שלום"))},
      {"colour with a number sign", run([](DocRun& r) { r.color = "#7A7A86"; }),
       textRun("", 24, t("שלום"))},
      {"colour of three digits", run([](DocRun& r) { r.color = "FFF"; }),
       textRun("", 24, t("שלום"))},
      {"colour with a line feed after it", run([](DocRun& r) { r.color = "7A7A86\n"; }),
       textRun("", 24, t("שלום"))},
      {"colour not hexadecimal", run([](DocRun& r) { r.color = "GGGGGG"; }),
       textRun("", 24, t("שלום"))},
      {"bold, colour and size in order", run([](DocRun& r) {
         // The fields may be set in any order, but the elements come out in a fixed one. The run's
         // own 14 pt, written 28, wins over the context's 12.
         r.bold = true;
         r.color = "FF0000";
         r.size = 14;
       }),
       textRun(R"(<w:b/><w:bCs/><w:color w:val="FF0000"/>)", 28, t("שלום"))},
      {"two lines", text("a\nb"), textRun("", 24, t("a") + "<w:br/>" + t("b"))},
      {"empty text", text(""), textRun("", 24, t(""))},
      {"final line feed", text("a\n"), textRun("", 24, t("a") + "<w:br/>" + t(""))},
      {"carriage return stays", text("a\r\nb"), textRun("", 24, t("a&#xD;") + "<w:br/>" + t("b"))},
      {"markup escaped", text("<&>"), textRun("", 24, t("&lt;&amp;&gt;"))},
  };
  Hold hold(DocxLock);
  // The 12 is the size in points of the surrounding context, used when the run has none of its
  // own.
  for (const auto& c : cases) EXPECT_EQ(runXML(12, c.run), c.xml) << c.what;
}

// Block types and alignments are matched exactly: "P" writes nothing and "Center" is ignored.
// Space is in points and written in twentieths, so 10 becomes 200. INT64_MAX times 20 needs more
// than 64 bits and must still come out as the exact product, so plain 64-bit multiplication would
// not do.
TEST(Blocks, EachTypeInItsContext) {
  auto block = [](std::string type, auto change) {
    DocBlock b;
    b.type = std::move(type);
    // The run is set before change is called, so that a case can replace or clear it.
    b.runs = {text("x")};
    change(b);
    return b;
  };
  auto para = [](const std::string& props, int halfPoints) {
    return "<w:p><w:pPr>" + props + "</w:pPr>" + textRun("", halfPoints, t("x")) + "</w:p>";
  };
  // The spacing of a plain paragraph whose space is not set: 120 twentieths, which is 6 pt.
  const std::string after120 = R"(<w:bidi/><w:spacing w:before="0" w:after="120"/>)";
  struct Case {
    const char* what;
    DocBlock block;
    std::string xml;
  } cases[] = {
      {"p", block("p", [](DocBlock&) {}), para(after120, 24)},
      {"p space 10", block("p", [](DocBlock& b) { b.space = 10; }),
       para(R"(<w:bidi/><w:spacing w:before="0" w:after="200"/>)", 24)},
      {"p space beyond 64 bits in twentieths", block("p", [](DocBlock& b) { b.space = INT64_MAX; }),
       para(R"(<w:bidi/><w:spacing w:before="0" w:after="184467440737095516140"/>)", 24)},
      {"p centred", block("p", [](DocBlock& b) { b.align = "center"; }),
       para(after120 + R"(<w:jc w:val="center"/>)", 24)},
      {"p Center", block("p", [](DocBlock& b) { b.align = "Center"; }), para(after120, 24)},
      {"p right", block("p", [](DocBlock& b) { b.align = "right"; }), para(after120, 24)},
      {"p kept with the next", block("p", [](DocBlock& b) { b.keep = true; }),
       para("<w:keepNext/>" + after120, 24)},
      {"p without runs", block("p", [](DocBlock& b) { b.runs.clear(); }),
       "<w:p><w:pPr>" + after120 + "</w:pPr></w:p>"},
      {"h1 ignores space and keep",
       block("h1",
             [](DocBlock& b) {
               // Honoured, this would give an after spacing of 600. The heading keeps its fixed
               // 160, and of these three settings only the alignment shows.
               b.space = 30;
               b.keep = true;
               b.align = "center";
             }),
       para(R"(<w:pStyle w:val="Heading1"/><w:bidi/><w:spacing w:before="0" w:after="160"/>)"
            R"(<w:jc w:val="center"/>)",
            44)},
      {"h2", block("h2", [](DocBlock&) {}),
       para(R"(<w:pStyle w:val="Heading2"/><w:bidi/><w:spacing w:before="0" w:after="120"/>)", 30)},
      {"break", block("break", [](DocBlock&) {}),
       R"(<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:br w:type="page"/></w:r></w:p>)"},
      {"P", block("P", [](DocBlock&) {}), ""},
      {"img", block("img", [](DocBlock&) {}), ""},
      {"no type", block("", [](DocBlock&) {}), ""},
      {"a table without cells",
       block("table",
             [](DocBlock& b) {
               // Two rows but no cell in either: the table vanishes entirely, along with the
               // paragraph that otherwise follows it.
               b.rows = {{}, {}};
             }),
       ""},
  };
  // Each block is built as a document of its own, so the expected text has no neighbours to allow
  // for.
  for (const auto& c : cases) EXPECT_EQ(bodyOf({c.block}), c.xml) << c.what;
  EXPECT_EQ(bodyOf({}), "");
}

DocCell cell(const std::string& s, const std::string& shade = "") {
  DocCell c;
  c.paras = {{text(s)}};
  c.shade = shade;
  return c;
}

// Takes the lock itself, so tests call it without holding it. Clearing the list keeps pictures of
// earlier tests out of the numbering.
std::string table(const DocBlock& b) {
  Hold hold(DocxLock);
  DocPictures.clear();
  return tableXML(b);
}

// The texts between each opening of tag and the next ">", in order.
std::vector<std::string> tags(const std::string& xml, const std::string& tag) {
  std::vector<std::string> found;
  // The tag is matched as a prefix: "w:tc" would also find w:tcPr and w:tcW, so a caller that
  // wants the cell alone passes "w:tc>".
  for (std::size_t at = xml.find("<" + tag); at != std::string::npos;
       at = xml.find("<" + tag, at + 1)) {
    found.push_back(xml.substr(at, xml.find('>', at) - at + 1));
  }
  return found;
}

// The height of 18 pt is written as 360 twentieths, and cell text is 11 pt, written 22. One column
// takes the full 10200. The empty paragraph at the end belongs to the table's output; without
// something between them, Word joins two neighbouring tables into one.
TEST(TableXML, WholeTableOfOneShadedCentredCell) {
  DocBlock b;
  b.type = "table";
  b.rows = {{cell("א", "DDEEFF")}};
  b.center = true;
  b.head = true;
  b.height = 18;
  // Starts with a space because it is appended directly to each of the six element names.
  const std::string border = R"( w:val="single" w:sz="6" w:space="0" w:color="9A9A9A"/>)";
  const std::string expected =
      "<w:tbl><w:tblPr><w:bidiVisual/><w:tblW w:w=\"10200\" w:type=\"dxa\"/><w:tblBorders>"
      "<w:top" +
      border + "<w:left" + border + "<w:bottom" + border + "<w:right" + border + "<w:insideH" +
      border + "<w:insideV" + border +
      "</w:tblBorders><w:tblLayout w:type=\"fixed\"/>"
      "<w:tblCellMar><w:top w:w=\"60\" w:type=\"dxa\"/><w:left w:w=\"100\" w:type=\"dxa\"/>"
      "<w:bottom w:w=\"60\" w:type=\"dxa\"/><w:right w:w=\"100\" w:type=\"dxa\"/></w:tblCellMar>"
      "</w:tblPr><w:tblGrid><w:gridCol w:w=\"10200\"/></w:tblGrid>"
      "<w:tr><w:trPr><w:cantSplit/><w:tblHeader/><w:trHeight w:val=\"360\" w:hRule=\"atLeast\"/>"
      "</w:trPr><w:tc><w:tcPr><w:tcW w:w=\"10200\" w:type=\"dxa\"/>"
      "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"DDEEFF\"/><w:vAlign w:val=\"center\"/>"
      "</w:tcPr><w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"40\"/>"
      "<w:jc w:val=\"center\"/></w:pPr>" +
      textRun("", 22, t("א")) +
      "</w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"80\"/></w:pPr></w:p>";
  EXPECT_EQ(table(b), expected);
}

// A width is a percentage of 10200, so each point of it is 102: 33 gives 3366, and 150 gives 15300
// without being capped. A width that is missing, zero or negative gives an equal share, 10200 / 3
// = 3400, whatever the other columns take. A fourth width has no column and is ignored. INT64_MAX
// times 102 must be exact beyond 64 bits.
TEST(TableXML, GridWidthsFromPercentOrEqualShares) {
  struct Case {
    std::vector<std::int64_t> widths;
    std::vector<std::string> grid;
  } cases[] = {
      {{}, {"3400", "3400", "3400"}},
      {{50}, {"5100", "3400", "3400"}},
      {{33, 33, 33}, {"3366", "3366", "3366"}},
      {{-5, 0, 150}, {"3400", "3400", "15300"}},
      {{10, 20, 30, 40}, {"1020", "2040", "3060"}},
      {{INT64_MAX, 1, 1}, {"940783947759187132314", "102", "102"}},
  };
  for (const auto& c : cases) {
    DocBlock b;
    // The longest row decides the number of columns, here three.
    b.rows = {{cell("a"), cell("b"), cell("c")}, {cell("d")}};
    b.widths = c.widths;
    std::string xml = table(b);
    std::vector<std::string> grid, cellWidths;
    for (const auto& g : c.grid) {
      grid.push_back("<w:gridCol w:w=\"" + g + "\"/>");
      cellWidths.push_back("<w:tcW w:w=\"" + g + "\" w:type=\"dxa\"/>");
    }
    EXPECT_EQ(tags(xml, "w:gridCol"), grid) << ::testing::PrintToString(c.widths);
    // Both rows have a cell per column, the short one filled up with the columns' widths.
    std::vector<std::string> both = cellWidths;
    // The same widths are expected twice, once for each row, because tags returns the cells of the
    // whole table in order.
    both.insert(both.end(), cellWidths.begin(), cellWidths.end());
    EXPECT_EQ(tags(xml, "w:tcW"), both) << ::testing::PrintToString(c.widths);
  }
}

TEST(TableXML, ShortRowsAreFilledWithEmptyCells) {
  DocBlock b;
  b.rows = {{cell("a"), cell("b"), cell("c")}, {cell("d", "ABCDEF")}};
  std::string xml = table(b);
  // A filler cell has its column's width and one empty paragraph, since a cell in WordprocessingML
  // must contain a paragraph. It does not take on the shade of its row's other cells.
  const std::string empty =
      "<w:tc><w:tcPr><w:tcW w:w=\"3400\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:bidi/>"
      "<w:spacing w:before=\"0\" w:after=\"40\"/></w:pPr></w:p></w:tc>";
  // The second search starts one character after the first row's tag, so it cannot find that row
  // again.
  std::size_t second = xml.find("<w:tr>", xml.find("<w:tr>") + 1);
  ASSERT_NE(second, std::string::npos);
  std::string row = xml.substr(second);
  EXPECT_NE(row.find("w:fill=\"ABCDEF\""), std::string::npos);
  // Both fillers must stand directly before the end of the row, that is, after the row's own cell.
  EXPECT_NE(row.find(empty + empty + "</w:tr>"), std::string::npos) << row;
  EXPECT_EQ(tags(row, "w:tc>").size(), 3u);
}

TEST(TableXML, RowMarksBordersShadesAndKeep) {
  DocBlock three;
  three.rows = {{cell("1")}, {cell("2")}, {cell("3")}};
  // Each call works on a fresh copy of the three rows, so one case's change does not reach the
  // next.
  auto with = [&](auto change) {
    DocBlock b = three;
    change(b);
    return table(b);
  };
  auto count = [](const std::string& xml, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(with([](DocBlock&) {}), "<w:trHeight"), 0u);
  // A negative height counts as not set, as the default does.
  EXPECT_EQ(count(with([](DocBlock& b) { b.height = -4; }), "<w:trHeight"), 0u);
  EXPECT_EQ(count(with([](DocBlock& b) { b.height = 18; }),
                  R"(<w:trHeight w:val="360" w:hRule="atLeast"/>)"),
            3u);
  EXPECT_EQ(count(with([](DocBlock& b) { b.height = INT64_MAX; }),
                  R"(<w:trHeight w:val="184467440737095516140" w:hRule="atLeast"/>)"),
            3u);
  EXPECT_EQ(count(with([](DocBlock& b) { b.head = true; }), "<w:tblHeader/>"), 1u);
  std::string headed = with([](DocBlock& b) { b.head = true; });
  // One header mark is counted above; its place before the second row's tag shows that it belongs
  // to the first row.
  EXPECT_LT(headed.find("<w:tblHeader/>"), headed.find("<w:tr>", headed.find("<w:tr>") + 1));
  EXPECT_EQ(count(with([](DocBlock&) {}), "<w:tblHeader/>"), 0u);
  EXPECT_EQ(count(with([](DocBlock&) {}), "<w:cantSplit/>"), 3u);

  for (const char* border : {"", "none", "Dashed", "single"}) {
    // Six is one for each side and one each for the inner horizontal and vertical lines. Border
    // names other than the exact "dashed" give single lines, even "none".
    EXPECT_EQ(count(with([&](DocBlock& b) { b.border = border; }), R"(w:val="single" w:sz="6")"),
              6u)
        << border;
  }
  EXPECT_EQ(count(with([](DocBlock& b) { b.border = "dashed"; }), R"(w:val="dashed" w:sz="6")"),
            6u);

  // A shade follows the rule of run colours: exactly six hexadecimal digits without a number sign.
  // Otherwise the cell is written unshaded.
  for (const char* shade : {"#DDEEFF", "DDEEF", "DDEEFFF", "שלום"}) {
    DocBlock b = three;
    b.rows[0][0].shade = shade;
    EXPECT_EQ(count(table(b), "<w:shd"), 0u) << shade;
  }

  // keep: every paragraph of each row but the last is kept with the next, and only those.
  std::string kept = with([](DocBlock& b) {
    b.keep = true;
    // The middle row gets two paragraphs, so the rows before the last hold 1 + 2 = 3, which is the
    // count expected below.
    b.rows[1][0].paras = {{text("2a")}, {text("2b")}};
  });
  std::size_t lastRow = kept.rfind("<w:tr>");
  EXPECT_EQ(count(kept.substr(0, lastRow), "<w:keepNext/>"), 3u);
  // This part also holds the empty paragraph after the table, so that one must not be kept with
  // the next either.
  EXPECT_EQ(count(kept.substr(lastRow), "<w:keepNext/>"), 0u);
  EXPECT_EQ(count(with([](DocBlock&) {}), "<w:keepNext/>"), 0u);
}

// Rows without cells are no different from no rows, and a header setting does not bring the table
// back.
TEST(TableXML, NothingAtAllWithoutCells) {
  DocBlock none;
  EXPECT_EQ(table(none), "");
  DocBlock empties;
  empties.rows = {{}, {}, {}};
  empties.head = true;
  EXPECT_EQ(table(empties), "");
}

// Sizes are in English Metric Units, 12,700 to the point: 100 by 50 pt gives 1270000 by 635000.
// The picture's number appears in both ids, both names, the r:embed reference and the
// relationship. The last two must agree, or the word processor cannot find the image.
TEST(PicXML, WholeRunOfTheFirstPicture) {
  Hold hold(DocxLock);
  DocPictures.clear();
  const std::string expected =
      "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
      "<wp:extent cx=\"1270000\" cy=\"635000\"/><wp:docPr id=\"1\" name=\"Picture 1\"/>"
      "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:nvPicPr><pic:cNvPr id=\"1\" name=\"pic1.jpg\"/><pic:cNvPicPr/></pic:nvPicPr>"
      "<pic:blipFill><a:blip r:embed=\"img1\"/><a:stretch><a:fillRect/></a:stretch>"
      "</pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
      "<a:ext cx=\"1270000\" cy=\"635000\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
      "</a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"
      "</w:r>";
  DocRun run = picture(kJpeg, 100, 50);
  // Text and formatting on a picture run have no effect; the picture takes the place of the whole
  // run.
  run.text = "ignored";
  run.bold = true;
  run.size = 30;
  EXPECT_EQ(runXML(12, run), expected);
  // The list holds the decoded bytes and the extension, ready to be stored as a media entry.
  ASSERT_EQ(DocPictures.size(), 1u);
  EXPECT_EQ(DocPictures[0].ext, "jpg");
  EXPECT_EQ(DocPictures[0].data, kJpegBytes);
  // The relationships come from the list that writing the runs has filled, so picRels is called
  // after them.
  EXPECT_EQ(picRels(),
            "<Relationship Id=\"img1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/image\" Target=\"media/pic1.jpg\"/>\n");
}

// A width counts from 1 to 500 and otherwise becomes 80. A height counts from 1 to 700 and
// otherwise takes the width already settled on. So 100 by 0 gives 100 by 100, while 600 by 0 gives
// 80 by 80, because the width falls back first.
TEST(PicXML, SizesInPointsWithTheirFallbacks) {
  struct Case {
    std::int64_t w, h, cx, cy;
  } cases[] = {
      {0, 0, 80, 80},     {600, 0, 80, 80},
      {100, 0, 100, 100}, {500, 700, 500, 700},
      {501, 701, 80, 80}, {-1, 40, 80, 40},
      {1, 1, 1, 1},       {120, -7, 120, 120},
      {40, 701, 40, 40},  {INT64_MAX, INT64_MIN, 80, 80},
  };
  Hold hold(DocxLock);
  for (const auto& c : cases) {
    DocPictures.clear();
    std::string xml = picXML(picture(kPng, c.w, c.h));
    std::string extent = "<wp:extent cx=\"" + std::to_string(c.cx * 12700) + "\" cy=\"" +
                         std::to_string(c.cy * 12700) + "\"/>";
    EXPECT_NE(xml.find(extent), std::string::npos) << c.w << " x " << c.h << ": " << xml;
  }
}

// The prefix is matched with case, and "jpg" is no accepted type although it is the extension
// stored for "jpeg". The payload must be non-empty, padded base64 without line feeds. Cutting its
// first character leaves 43, which is not a multiple of four.
TEST(PicXML, AnythingButAPngOrJpegDataUriLeavesNoTrace) {
  const std::string gif = "data:image/gif;base64," + base64Encode("GIF89a\x01\0\x01\0\0\0\0");
  const std::string payload = base64Encode(kPngBytes);
  const std::string cases[] = {
      gif,
      "data:image/PNG;base64," + payload,
      "data:image/JPEG;base64," + payload,
      "data:image/jpg;base64," + payload,
      "DATA:image/png;base64," + payload,
      "data:image/png;base64,",
      "data:image/png," + payload,
      "data:image/png;base64," + payload + "\n",
      "data:image/png;base64," + payload.substr(0, 8) + "\n" + payload.substr(8),
      "data:image/png;base64," + payload.substr(1),
      "data:image/png;base64,@@@@",
      "data:image/png;base64,====",
      " data:image/png;base64," + payload,
      "image/png;base64," + payload,
  };
  Hold hold(DocxLock);
  DocPictures.clear();
  for (const auto& img : cases) {
    EXPECT_EQ(picXML(picture(img)), "") << img;
    // The whole run disappears, not just the drawing inside it.
    EXPECT_EQ(runXML(12, picture(img)), "") << img;
  }
  // A refused picture must not enter the list, or it would use up a number and add a relationship.
  EXPECT_TRUE(DocPictures.empty());
  EXPECT_EQ(picRels(), "");
}

// Two ways of splitting a data URI must agree: splitPictureURI and the RE2 pattern. Both are
// judged after decoding the payload, so they may differ on a URI whose payload does not decode,
// but not on one that would become a picture.
TEST(PicXML, SplitsDataUrisAsTheStartUpPatternDoes) {
  const std::string cases[] = {
      "data:image/png;base64,AAAA",  "data:image/jpeg;base64,/9j/", "data:image/gif;base64,AAAA",
      "data:image/PNG;base64,AAAA",  "data:image/png;base64,",      "data:image/png;base64,A\nB",
      "xdata:image/png;base64,AAAA", "data:image/jpeg;base64,AA==",
  };
  for (const auto& img : cases) {
    std::string type, payload;
    bool matched = RE2::FullMatch(img, patterns().dataPicturePattern, &type, &payload) &&
                   base64Decode(payload).has_value();
    auto split = splitPictureURI(img);
    bool decoded = split && base64Decode(split->payload).has_value();
    EXPECT_EQ(decoded, matched) << img;
    if (matched && decoded) {
      EXPECT_EQ(split->payload, payload) << img;
      // The pattern captures the type as written, while the splitter already gives the file
      // extension, so jpeg has to be mapped before comparing.
      EXPECT_EQ(split->ext, type == "jpeg" ? "jpg" : type) << img;
    }
  }
}

TEST(Pictures, NumberedInBodyOrderAcrossCellsAndParagraphs) {
  DocBlock tableBlock;
  tableBlock.type = "table";
  DocCell withPicture;
  withPicture.paras = {{text("before"), picture(kJpeg)}};
  tableBlock.rows = {{cell("a"), withPicture}};
  DocBlock broken;
  broken.type = "p";
  // Sits between the two valid pictures to show that a refused one leaves no gap in the numbers.
  broken.runs = {picture("data:image/gif;base64,R0lG")};
  DocBlock later;
  later.type = "p";
  later.runs = {picture(kPng, 30, 20)};

  auto entries = build({tableBlock, broken, later});
  // Seven fixed parts and two pictures; the GIF adds none.
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[7].name, "word/media/pic1.jpg");
  EXPECT_EQ(entries[7].data, kJpegBytes);
  EXPECT_EQ(entries[8].name, "word/media/pic2.png");
  EXPECT_EQ(entries[8].data, kPngBytes);

  std::string doc = part(entries, "word/document.xml");
  EXPECT_EQ(tags(doc, "wp:docPr"), (std::vector<std::string>{
                                       R"(<wp:docPr id="1" name="Picture 1"/>)",
                                       R"(<wp:docPr id="2" name="Picture 2"/>)",
                                   }));
  EXPECT_EQ(tags(doc, "a:blip"), (std::vector<std::string>{R"(<a:blip r:embed="img1"/>)",
                                                           R"(<a:blip r:embed="img2"/>)"}));
  // The picture inside the cell comes first in the body, so its reference stands before the
  // table's end and that of the later paragraph after it.
  EXPECT_LT(doc.find("img1"), doc.find("</w:tbl>"));
  EXPECT_GT(doc.find("img2"), doc.find("</w:tbl>"));

  const std::string image =
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\"";
  std::string rels = part(entries, "word/_rels/document.xml.rels");
  // The picture relationships must be the last in the part, in the order of their numbers, since
  // the searched text runs up to the closing tag.
  EXPECT_NE(rels.find("<Relationship Id=\"img1\" " + image +
                      " Target=\"media/pic1.jpg\"/>\n<Relationship Id=\"img2\" " + image +
                      " Target=\"media/pic2.png\"/>\n</Relationships>"),
            std::string::npos)
      << rels;

  // Each build numbers its pictures afresh.
  auto again = build({later});
  // The block that held pic2 above is now alone and gets number 1, which fails if the list is not
  // emptied between builds.
  ASSERT_EQ(again.size(), 8u);
  EXPECT_EQ(again[7].name, "word/media/pic1.png");
}

}  // namespace
}  // namespace kavelin
