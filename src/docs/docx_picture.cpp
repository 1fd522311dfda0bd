/*
 * Turns a run's data URI into inline drawing XML and collects the decoded bytes in a shared list.
 * picXML appends each picture to DocPictures and takes the new count as its number; picRels later
 * walks the same list and derives the same numbers from the positions. So picRels has to run after
 * the last picXML of a build, with the list's order unchanged in between.
 */
#include "docs/docx_picture.hpp"

#include "text/base64.hpp"

namespace kavelin {

Mutex DocxLock;
std::vector<DocxPicture> DocPictures;

namespace {

constexpr std::int64_t kEmuPerPoint = 12700;
constexpr std::int64_t kDefaultWidth = 80;
constexpr std::int64_t kMaxWidth = 500;
constexpr std::int64_t kMaxHeight = 700;

struct PictureType {
  std::string_view prefix;
  std::string_view ext;
};
constexpr PictureType kTypes[] = {
    {"data:image/png;base64,", "png"},
    {"data:image/jpeg;base64,", "jpg"},
};

}  // namespace

// What dataPicturePattern, ^data:image/(png|jpeg);base64,(.+)$, takes apart, without running
// a pattern over megabytes of payload: the payload's "no line feed" is kept by base64Decode,
// which takes nothing outside the Base64 alphabet.
std::optional<PictureURI> splitPictureURI(std::string_view img) {
  for (const auto& type : kTypes) {
    // Strictly longer than the prefix, so a URI that ends at its comma matches no type.
    if (img.size() > type.prefix.size() && img.substr(0, type.prefix.size()) == type.prefix) {
      // The payload is a view into img, so the text behind img must outlive the result.
      return PictureURI{type.ext, img.substr(type.prefix.size())};
    }
  }
  return std::nullopt;
}

std::string picXML(const DocRun& run) {
  auto uri = splitPictureURI(run.img);
  if (!uri) return {};
  auto data = base64Decode(uri->payload);
  if (!data || data->empty()) return {};
  // Recorded only once the payload has decoded, so a rejected picture uses up no number.
  DocPictures.push_back({std::string(uri->ext), std::move(*data)});
  const std::string n = std::to_string(DocPictures.size());
  const std::string ext(uri->ext);

  std::int64_t width = run.width >= 1 && run.width <= kMaxWidth ? run.width : kDefaultWidth;
  // Falls back to the width settled above: width 0 with height 900 gives 80 by 80 points, 1016000
  // EMU a side.
  std::int64_t height = run.height >= 1 && run.height <= kMaxHeight ? run.height : width;
  const std::string cx = std::to_string(width * kEmuPerPoint);
  const std::string cy = std::to_string(height * kEmuPerPoint);

  std::string x;
  x += "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">";
  x += "<wp:extent cx=\"" + cx + "\" cy=\"" + cy + "\"/>";
  x += "<wp:docPr id=\"" + n + "\" name=\"Picture " + n + "\"/>";
  x += "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
  x += "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">";
  x += "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">";
  x += "<pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"pic" + n + "." + ext +
       "\"/><pic:cNvPicPr/></pic:nvPicPr>";
  // This id must equal the relationship Id that picRels writes for the same picture, or the
  // drawing has no image to show.
  x += "<pic:blipFill><a:blip r:embed=\"img" + n +
       "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>";
  x += "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy +
       "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>";
  x += "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
  return x;
}

std::string picRels() {
  std::string rels;
  for (std::size_t i = 0; i < DocPictures.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    rels += "<Relationship Id=\"img" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\""
            " Target=\"media/pic" +
            n + "." + DocPictures[i].ext + "\"/>\n";
  }
  return rels;
}

}  // namespace kavelin
