// The archive of a Word document: its entries in order, each one's ZIP fields, and the parts
// that are the same in every document, byte for byte.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "docs/docx.hpp"
#include "docs/zip.hpp"
#include "text/base64.hpp"
#include "zip_reader.hpp"

namespace kavelin {
namespace {

using testing::readZip;
using testing::ZipEntry;

// Builds documents with makeDocx, unpacks them with readZip and compares entry names, header
// fields and contents, then drives ZipArchive directly. The expected text of each XML part is this
// declaration followed by a literal, so a changed space or line feed fails the test. The one value
// that cannot be known beforehand, the creation time, is cut from the output and put back into the
// expected text. An archive takes its entries through add until finish; after finish, or after a
// refused entry, it gives no more.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Gives a copy of the first entry with this name. A missing one is recorded as a failure and read
// as empty text, so the test goes on to its other comparisons.
std::string partOf(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.name == name) return e.data;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// Turns a refused document into a recorded failure and an empty list, so the result is never
// dereferenced without a value.
std::vector<ZipEntry> build(const std::string& title, const std::string& credit,
                            const std::vector<DocBlock>& blocks) {
  auto bytes = makeDocx(title, credit, blocks);
  EXPECT_TRUE(bytes.ok());
  return bytes ? readZip(*bytes) : std::vector<ZipEntry>{};
}

TEST(DocxPackage, SevenPartsThenOnePerPictureAllDeflatedWithoutTime) {
  DocBlock p;
  p.type = "p";
  DocRun pic;
  // The payload is not a real image. The type named in the URI decides the extension, and the
  // decoded bytes are stored as they are.
  pic.img = "data:image/png;base64," + base64Encode("\x89PNG pretend");
  DocRun jpeg;
  jpeg.img = "data:image/jpeg;base64," + base64Encode("\xff\xd8 pretend");
  // The same picture stands first and third and is stored twice, as pic1.png and pic3.png:
  // pictures are numbered by use, not by content.
  p.runs = {pic, jpeg, pic};
  auto entries = build("t", "c", {p});
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e.name);
    // Method 8 is deflate in the ZIP format. Flags of zero mean, among other things, that no data
    // descriptor follows an entry's data. With time and date at zero, the entry headers do not
    // depend on when the document was made.
    EXPECT_EQ(e.method, 8) << e.name;
    EXPECT_EQ(e.time, 0) << e.name;
    EXPECT_EQ(e.date, 0) << e.name;
    EXPECT_EQ(e.flags, 0) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "[Content_Types].xml",
                       "_rels/.rels",
                       "word/_rels/document.xml.rels",
                       "word/document.xml",
                       "word/styles.xml",
                       "word/footer1.xml",
                       "docProps/core.xml",
                       "word/media/pic1.png",
                       "word/media/pic2.jpg",
                       "word/media/pic3.png",
                   }));
  // The fixed parts take indexes 0 to 6, so the first picture is at 7.
  EXPECT_EQ(entries[7].data, "\x89PNG pretend");
  EXPECT_EQ(entries[8].data, "\xff\xd8 pretend");
}

TEST(DocxPackage, FixedPartsByteForByte) {
  auto entries = build("", "", {});
  // An empty document still has its footer and properties parts. The count also shows that nothing
  // beyond the fixed parts is added when there is no picture.
  ASSERT_EQ(entries.size(), 7u);
  // The png and jpg types are declared even here, where there is no picture, so this part need not
  // change with the body. The Override lines are needed because the xml default names only the
  // general type.
  EXPECT_EQ(partOf(entries, "[Content_Types].xml"),
            std::string(kDecl) +
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
                "<Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
                "<Default Extension=\"png\" ContentType=\"image/png\"/>\n"
                "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>\n"
                "<Override PartName=\"/word/document.xml\" "
                "ContentType=\"application/"
                "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
                "<Override PartName=\"/word/styles.xml\" "
                "ContentType=\"application/"
                "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>\n"
                "<Override PartName=\"/word/footer1.xml\" "
                "ContentType=\"application/"
                "vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>\n"
                "<Override PartName=\"/docProps/core.xml\" "
                "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>\n"
                "</Types>");
  EXPECT_EQ(partOf(entries, "_rels/.rels"),
            std::string(kDecl) +
                "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                "<Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "officeDocument\" Target=\"word/document.xml\"/>\n"
                "<Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                "core-properties\" Target=\"docProps/core.xml\"/>\n"
                "</Relationships>");
  // Targets here are relative to the word folder, unlike those of _rels/.rels, which start at the
  // root of the archive. The id rFoot must match the footerReference in document.xml, or the
  // footer is not found.
  EXPECT_EQ(partOf(entries, "word/_rels/document.xml.rels"),
            std::string(kDecl) +
                "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                "<Relationship Id=\"rStyles\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "styles\" Target=\"styles.xml\"/>\n"
                "<Relationship Id=\"rFoot\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "footer\" Target=\"footer1.xml\"/>\n"
                "</Relationships>");
  // Lengths are in twentieths of a point, so 11906 by 16838 is an A4 page. The side margins leave
  // 11906 - 2 * 850 = 10206, just enough for the 10200 that tableXML gives a table.
  EXPECT_EQ(partOf(entries, "word/document.xml"),
            std::string(kDecl) +
                "<w:document "
                "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
                "wordprocessingDrawing\"><w:body><w:sectPr>"
                "<w:footerReference w:type=\"default\" r:id=\"rFoot\"/>"
                "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
                "<w:pgMar w:top=\"850\" w:right=\"850\" w:bottom=\"850\" w:left=\"850\" "
                "w:header=\"400\" w:footer=\"400\" w:gutter=\"0\"/><w:bidi/></w:sectPr>"
                "</w:body></w:document>");
  // Font sizes are in half-points: 24 is 12 pt, 44 is 22 pt and 30 is 15 pt. The ids Heading1 and
  // Heading2 are the ones that h1 and h2 paragraphs name in w:pStyle, so they must change
  // together.
  EXPECT_EQ(partOf(entries, "word/styles.xml"),
            std::string(kDecl) +
                "<w:styles "
                "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
                "<w:docDefaults><w:rPrDefault><w:rPr>"
                "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
                "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"
                "<w:lang w:val=\"he-IL\" w:bidi=\"he-IL\"/></w:rPr></w:rPrDefault>"
                "<w:pPrDefault><w:pPr><w:bidi/>"
                "<w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr>"
                "</w:pPrDefault></w:docDefaults>\n"
                "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
                "<w:name w:val=\"Normal\"/><w:pPr><w:bidi/></w:pPr></w:style>\n"
                "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\">"
                "<w:name w:val=\"heading 1\"/><w:basedOn w:val=\"Normal\"/>"
                "<w:next w:val=\"Normal\"/><w:qFormat/>"
                "<w:pPr><w:keepNext/><w:bidi/><w:outlineLvl w:val=\"0\"/></w:pPr>"
                "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/></w:rPr>"
                "</w:style>\n"
                "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\">"
                "<w:name w:val=\"heading 2\"/><w:basedOn w:val=\"Normal\"/>"
                "<w:next w:val=\"Normal\"/><w:qFormat/>"
                "<w:pPr><w:keepNext/><w:bidi/><w:spacing w:before=\"200\"/>"
                "<w:outlineLvl w:val=\"1\"/></w:pPr>"
                "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr>"
                "</w:style>\n"
                "</w:styles>");
}

// The title is a single property value, so its line feed is kept as the reference &#xA; and its
// quotes become &#34;.
TEST(DocxPackage, FooterShowsTheCreditAndPropertiesTheTitle) {
  auto entries = build("Trip & \"Friends\"\n<2024>", "נוצר בקבלין & co", {});
  EXPECT_EQ(partOf(entries, "word/footer1.xml"),
            std::string(kDecl) +
                "<w:ftr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/>"
                "<w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr>"
                "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
                "<w:color w:val=\"7A7A86\"/><w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/><w:rtl/>"
                "</w:rPr><w:t xml:space=\"preserve\">נוצר בקבלין &amp; co</w:t></w:r></w:p>"
                "</w:ftr>");
  std::string core = partOf(entries, "docProps/core.xml");
  const std::string created = "<dcterms:created xsi:type=\"dcterms:W3CDTF\">";
  std::size_t at = core.find(created);
  ASSERT_NE(at, std::string::npos) << core;
  // A time such as 2024-01-31T08:30:00Z has 20 characters: ten for the date, the T, eight for the
  // time and the Z.
  std::string when = core.substr(at + created.size(), 20);
  EXPECT_TRUE(std::regex_match(when, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
      << when;
  // The time read from the created element is put in both places, so the modified time must be the
  // very same text.
  EXPECT_EQ(core, std::string(kDecl) +
                      "<cp:coreProperties "
                      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                      "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                      "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                      "<dc:title>Trip &amp; &#34;Friends&#34;&#xA;&lt;2024&gt;</dc:title>"
                      "<dc:creator>Kavelin \xC2\xB7 Orvanel</dc:creator>\n" +
                      created + when + "</dcterms:created>" +
                      "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when +
                      "</dcterms:modified>\n</cp:coreProperties>");
  // The title goes into the properties only, never into the body or the footer.
  EXPECT_EQ(partOf(entries, "word/document.xml").find("Trip"), std::string::npos);
}

TEST(ZipArchive, EntriesReadBackWhateverTheirSqueeze) {
  std::string big;
  // 7919 and 251 share no factor, so the bytes repeat after 251 steps: long enough to be a real
  // test of reading back, regular enough to compress well.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7919 % 251);
  ZipArchive zip;
  ASSERT_TRUE(zip.add("a.xml", std::string(5000, 'a'), Squeeze::normal).ok());
  ASSERT_TRUE(zip.add("empty", "", Squeeze::normal).ok());
  ASSERT_TRUE(zip.add("dir/b.bin", big, Squeeze::none).ok());
  ASSERT_TRUE(zip.add("c.bin", big, Squeeze::normal).ok());
  auto bytes = zip.finish();
  ASSERT_TRUE(bytes.ok());
  auto entries = readZip(*bytes);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].data, std::string(5000, 'a'));
  EXPECT_EQ(entries[1].data, "");
  EXPECT_EQ(entries[2].name, "dir/b.bin");
  EXPECT_EQ(entries[2].data, big);
  EXPECT_EQ(entries[3].data, big);
  // The contents come to 5000 + 2 * 100,000 bytes. The whole archive, headers included, must stay
  // below that even with one copy of big added under Squeeze::none.
  EXPECT_LT(bytes->size(), 5000u + 2 * big.size());  // the text did shrink
  EXPECT_FALSE(zip.add("late", "x", Squeeze::normal).ok()) << "nothing is added after finish";
}

// The classic ZIP end record holds the number of entries in 16 bits, so 65,535 is the most it can
// state.
TEST(ZipArchive, RefusesTheEntryBeyondWhatTheFormatCounts) {
  ZipArchive zip;
  for (int i = 0; i < 65535; ++i) {
    ASSERT_TRUE(zip.add("p" + std::to_string(i), "x", Squeeze::none).ok()) << i;
  }
  EXPECT_FALSE(zip.add("one too many", "x", Squeeze::none).ok());
  // One refused add spoils the archive for good. Otherwise a caller that missed the error would
  // hand out a file without that entry.
  EXPECT_FALSE(zip.finish().ok()) << "an archive that lost an entry is not given out";

  // The second archive stops exactly at the limit and must succeed. Its entries share one name, so
  // add does not refuse duplicates, and the reader must return each of them.
  ZipArchive full;
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(full.add("p", "", Squeeze::none).ok());
  auto bytes = full.finish();
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(readZip(*bytes).size(), 65535u);
}

}  // namespace
}  // namespace kavelin
