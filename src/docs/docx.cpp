#include "docs/docx.hpp"

#include <chrono>
#include <cstdio>
#include <functional>

#include "docs/docx_table.hpp"
#include "docs/xml.hpp"
#include "docs/zip.hpp"
#include "shell/identity.hpp"
#include "shell/patterns.hpp"

namespace kavelin {
namespace {

constexpr std::string_view kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMaker = "Orvanel";

constexpr std::string_view kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kNsR =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsWp =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kNsPackageRels =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// The contexts of paragraphs: default size and space after, in points.
struct Context {
  std::string_view style;
  std::int64_t size;
  std::int64_t spaceAfter;
};
constexpr Context kParagraph{"", 12, 6};
constexpr Context kHeading1{"Heading1", 22, 8};
constexpr Context kHeading2{"Heading2", 15, 6};
constexpr Context kFooter{"", 9, 0};

constexpr std::int64_t kMinSize = 1;
constexpr std::int64_t kMaxSize = 96;

std::string attrs(std::string_view name, std::string_view ns) {
  return " " + std::string(name) + "=\"" + std::string(ns) + "\"";
}

void addBlock(XmlOut& out, const DocBlock& block) KAVELIN_REQUIRES(DocxLock) {
  if (block.type == "p") {
    std::int64_t space = block.space == 0 ? kParagraph.spaceAfter : block.space;
    addParagraph(out, block.runs, kParagraph.style, block.align, kParagraph.size, space,
                 block.keep);
  } else if (block.type == "h1" || block.type == "h2") {
    const Context& c = block.type == "h1" ? kHeading1 : kHeading2;
    addParagraph(out, block.runs, c.style, block.align, c.size, c.spaceAfter, false);
  } else if (block.type == "break") {
    out += "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:br w:type=\"page\"/></w:r></w:p>";
  } else if (block.type == "table") {
    addTable(out, block);
  }
}

// The moment as W3CDTF in UTC: 2024-05-06T07:08:09Z.
std::string w3cdtf(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(when);
  auto day = floor<days>(seconds);
  year_month_day date{day};
  hh_mm_ss time{seconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string contentTypes() {
  std::string x(kDeclaration);
  x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
  auto add = [&](std::string_view kind, std::string_view key, std::string_view type) {
    x += "<" + std::string(kind) + (kind == "Default" ? " Extension=\"" : " PartName=\"") +
         std::string(key) + "\" ContentType=\"" + std::string(type) + "\"/>\n";
  };
  add("Default", "rels", "application/vnd.openxmlformats-package.relationships+xml");
  add("Default", "xml", "application/xml");
  add("Default", "png", "image/png");
  add("Default", "jpg", "image/jpeg");
  add("Override", "/word/document.xml",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  add("Override", "/word/styles.xml",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
  add("Override", "/word/footer1.xml",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml");
  add("Override", "/docProps/core.xml",
      "application/vnd.openxmlformats-package.core-properties+xml");
  return x + "</Types>";
}

std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(type) +
         "\" Target=\"" + std::string(target) + "\"/>\n";
}

std::string packageRels() {
  std::string x(kDeclaration);
  x += "<Relationships" + attrs("xmlns", kNsPackageRels) + ">\n";
  x += relationship("rId1", std::string(kNsR) + "/officeDocument", "word/document.xml");
  x += relationship("rId2", std::string(kNsPackageRels) + "/metadata/core-properties",
                    "docProps/core.xml");
  return x + "</Relationships>";
}

std::string documentRels(const std::string& pictures) {
  std::string x(kDeclaration);
  x += "<Relationships" + attrs("xmlns", kNsPackageRels) + ">\n";
  x += relationship("rStyles", std::string(kNsR) + "/styles", "styles.xml");
  x += relationship("rFoot", std::string(kNsR) + "/footer", "footer1.xml");
  return x + pictures + "</Relationships>";
}

// word/document.xml around its body: what comes before the blocks and what follows them.
std::string documentHead() {
  std::string x(kDeclaration);
  x += "<w:document" + attrs("xmlns:w", kNsW) + attrs("xmlns:r", kNsR) + attrs("xmlns:wp", kNsWp) +
       "><w:body>";
  return x;
}

constexpr std::string_view kDocumentTail =
    "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rFoot\"/>"
    "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
    "<w:pgMar w:top=\"850\" w:right=\"850\" w:bottom=\"850\" w:left=\"850\" w:header=\"400\" "
    "w:footer=\"400\" w:gutter=\"0\"/><w:bidi/></w:sectPr></w:body></w:document>";

// A part compressed as its XML is written: the blocks of a small request can make hundreds of
// megabytes of XML, and a long title or credit five times its length in escapes, all of which
// compress to little and need never be held whole.
Status deflateXml(DeflatedPart& part, const std::function<void(XmlOut&)>& write) {
  Status status;
  XmlOut out([&](std::string_view piece) {
    if (status) status = part.add(piece);
  });
  write(out);
  out.flush();
  if (!status) return status;
  return part.finish();
}

std::string styles() {
  std::string x(kDeclaration);
  x += "<w:styles" + attrs("xmlns:w", kNsW) + ">\n";
  x += "<w:docDefaults><w:rPrDefault><w:rPr>"
       "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
       "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"he-IL\" w:bidi=\"he-IL\"/>"
       "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:bidi/>"
       "<w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/>"
       "</w:pPr></w:pPrDefault></w:docDefaults>\n";
  x += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
       "<w:name w:val=\"Normal\"/><w:pPr><w:bidi/></w:pPr></w:style>\n";
  x += "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
       "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
       "<w:pPr><w:keepNext/><w:bidi/><w:outlineLvl w:val=\"0\"/></w:pPr>"
       "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/></w:rPr></w:style>\n";
  x += "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
       "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
       "<w:pPr><w:keepNext/><w:bidi/><w:spacing w:before=\"200\"/><w:outlineLvl w:val=\"1\"/>"
       "</w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr>"
       "</w:style>\n";
  return x + "</w:styles>";
}

// word/footer1.xml: the credit in the footer's paragraph.
void writeFooter(XmlOut& out, const std::string& credit) KAVELIN_REQUIRES(DocxLock) {
  DocRun creditRun;
  creditRun.text = credit;
  creditRun.color = "7A7A86";
  creditRun.size = kFooter.size;
  out += kDeclaration;
  out += "<w:ftr" + attrs("xmlns:w", kNsW) + ">";
  addParagraph(out, {creditRun}, kFooter.style, "center", kFooter.size, kFooter.spaceAfter, false);
  out += "</w:ftr>";
}

// docProps/core.xml; the creator is XML already.
void writeCoreProperties(XmlOut& out, const std::string& title, const std::string& creator,
                         const std::string& when) {
  out += kDeclaration;
  out +=
      "<cp:coreProperties" +
      attrs("xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties") +
      attrs("xmlns:dc", "http://purl.org/dc/elements/1.1/") +
      attrs("xmlns:dcterms", "http://purl.org/dc/terms/") +
      attrs("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance") + ">\n";
  out += "<dc:title>";
  out.escaped(title);
  out += "</dc:title><dc:creator>" + creator + "</dc:creator>\n";
  out += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:created>";
  out += "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:modified>\n";
  out += "</cp:coreProperties>";
}

// The parts that hold the request's texts, compressed as they are written.
struct TextParts {
  DeflatedPart document;
  DeflatedPart footer;
  DeflatedPart core;
};

Result<std::string> package(const TextParts& texts, const std::string& pictureRels)
    KAVELIN_REQUIRES(DocxLock) {
  struct Part {
    std::string_view name;
    std::string text;
  };
  const Part before[] = {
      {"[Content_Types].xml", contentTypes()},
      {"_rels/.rels", packageRels()},
      {"word/_rels/document.xml.rels", documentRels(pictureRels)},
  };
  const std::string_view documentName = "word/document.xml";
  const std::string_view stylesName = "word/styles.xml";
  const std::string stylesText = styles();
  const struct {
    std::string_view name;
    const DeflatedPart& part;
  } after[] = {{"word/footer1.xml", texts.footer}, {"docProps/core.xml", texts.core}};
  std::vector<std::string> mediaNames;
  std::size_t bound = 64 +
                      ZipArchive::entryBound(documentName, texts.document.compressed().size()) +
                      ZipArchive::entryBound(stylesName, stylesText.size());
  for (const auto& part : before) bound += ZipArchive::entryBound(part.name, part.text.size());
  for (const auto& part : after) {
    bound += ZipArchive::entryBound(part.name, part.part.compressed().size());
  }
  for (std::size_t i = 0; i < DocPictures.size(); ++i) {
    mediaNames.push_back("word/media/pic" + std::to_string(i + 1) + "." + DocPictures[i].ext);
    bound += ZipArchive::entryBound(mediaNames.back(), DocPictures[i].data.size());
  }

  ZipArchive zip;
  zip.reserve(bound);
  for (const auto& part : before) {
    if (auto added = zip.add(part.name, part.text, Squeeze::normal); !added)
      return fail(added.error());
  }
  if (auto added = zip.add(documentName, texts.document); !added) return fail(added.error());
  if (auto added = zip.add(stylesName, stylesText, Squeeze::normal); !added) {
    return fail(added.error());
  }
  for (const auto& part : after) {
    if (auto added = zip.add(part.name, part.part); !added) return fail(added.error());
  }
  // PNG and JPEG data are compressed already: Deflate gains a few bytes in ten thousand on them
  // and would take most of the build's time, so their Deflate streams hold stored blocks.
  for (std::size_t i = 0; i < DocPictures.size(); ++i) {
    if (auto added = zip.add(mediaNames[i], DocPictures[i].data, Squeeze::none); !added) {
      return fail(added.error());
    }
  }
  return zip.finish();
}

}  // namespace

std::string productText(std::int64_t v, std::int64_t mul, std::int64_t div) {
  __int128 product = static_cast<__int128>(v) * mul / div;
  bool negative = product < 0;
  unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(product) : static_cast<unsigned __int128>(product);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

void addRun(XmlOut& out, std::int64_t size, const DocRun& run) {
  if (!run.img.empty()) {
    out += picXML(run);
    return;
  }
  out += "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>";
  if (run.bold) out += "<w:b/><w:bCs/>";
  if (RE2::FullMatch(run.color, patterns().hexColorPattern)) {
    out += "<w:color w:val=\"" + run.color + "\"/>";
  }
  const std::int64_t points = run.size >= kMinSize && run.size <= kMaxSize ? run.size : size;
  const std::string halfPoints = productText(points, 2);
  out +=
      "<w:sz w:val=\"" + halfPoints + "\"/><w:szCs w:val=\"" + halfPoints + "\"/><w:rtl/></w:rPr>";
  std::string_view text = run.text;
  for (;;) {
    std::size_t end = text.find('\n');
    out += "<w:t xml:space=\"preserve\">";
    out.escaped(text.substr(0, end));
    out += "</w:t>";
    if (end == std::string_view::npos) break;
    out += "<w:br/>";
    text.remove_prefix(end + 1);
  }
  out += "</w:r>";
}

std::string runXML(std::int64_t size, const DocRun& run) {
  XmlOut out;
  addRun(out, size, run);
  return out.take();
}

void addParagraph(XmlOut& out, const std::vector<DocRun>& runs, std::string_view style,
                  std::string_view align, std::int64_t size, std::int64_t spaceAfter, bool keep) {
  out += "<w:p><w:pPr>";
  if (!style.empty()) out += "<w:pStyle w:val=\"" + std::string(style) + "\"/>";
  if (keep) out += "<w:keepNext/>";
  out += "<w:bidi/><w:spacing w:before=\"0\" w:after=\"" + productText(spaceAfter, 20) + "\"/>";
  if (align == "center") out += "<w:jc w:val=\"center\"/>";
  out += "</w:pPr>";
  for (const auto& run : runs) addRun(out, size, run);
  out += "</w:p>";
}

std::string paraXMLKeep(const std::vector<DocRun>& runs, std::string_view style,
                        std::string_view align, std::int64_t size, std::int64_t spaceAfter,
                        bool keep) {
  XmlOut out;
  addParagraph(out, runs, style, align, size, spaceAfter, keep);
  return out.take();
}

Result<std::string> makeDocx(const std::string& title, const std::string& credit,
                             const std::vector<DocBlock>& blocks) {
  Hold hold(DocxLock);
  DocPictures.clear();
  std::string when = w3cdtf(std::chrono::system_clock::now());
  std::string creator = xmlText(kIdentity.Title) + " \xC2\xB7 " + std::string(kMaker);
  TextParts texts;
  Status written = deflateXml(texts.document, [&](XmlOut& out) KAVELIN_REQUIRES(DocxLock) {
    out += documentHead();
    for (const auto& block : blocks) addBlock(out, block);
    out += kDocumentTail;
  });
  if (written) {
    written = deflateXml(texts.footer,
                         [&](XmlOut& out) KAVELIN_REQUIRES(DocxLock) { writeFooter(out, credit); });
  }
  if (written) {
    written = deflateXml(texts.core,
                         [&](XmlOut& out) { writeCoreProperties(out, title, creator, when); });
  }
  Result<std::string> bytes =
      written ? package(texts, picRels()) : Result<std::string>(fail(written.error()));
  // The pictures are in the archive now; an idle program need not hold them until the next build.
  std::vector<DocxPicture>().swap(DocPictures);
  return bytes;
}

}  // namespace kavelin
