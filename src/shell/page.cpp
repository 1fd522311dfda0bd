#include "shell/page.hpp"

#include <utility>

#include "shell/identity.hpp"
#include "shell/token.hpp"
#include "text/base64.hpp"
#include "text/json.hpp"

namespace kavelin {
namespace {

using Replacement = std::pair<std::string_view, std::string_view>;

// One left-to-right scan: inserted text is never scanned again, so a placeholder inside a value
// (the page data, say) stays as it is.
std::string replaceAll(std::string_view text, const std::vector<Replacement>& table) {
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t mark = text.find("__", at);
    if (mark == std::string_view::npos) break;
    bool replaced = false;
    for (const auto& [name, value] : table) {
      if (text.compare(mark, name.size(), name) == 0) {
        out.append(text.substr(at, mark - at));
        out.append(value);
        at = mark + name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.append(text.substr(at, mark + 1 - at));
      at = mark + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string scriptSafe(std::string_view json) {
  return escapeInJson(json, "<");
}

std::string pngDataUri(std::string_view png) {
  return "data:image/png;base64," + base64Encode(png);
}

std::string fillPage(std::string_view pageTemplate, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts) {
  const PageAssets& a = pageAssets();
  std::string pass1 = replaceAll(pageTemplate, {{"__BASEHTML__", a.BaseMarkup},
                                                {"__BASECSS__", a.BaseStyle},
                                                {"__BASEJS__", a.BaseScript},
                                                {"__DATING__", a.DatingScript},
                                                {"__CONTAINERS__", a.ContainerScript},
                                                {"__RAW__", a.RawScript},
                                                {"__XMP__", a.XmpScript},
                                                {"__CORE__", a.CoreScript}});
  std::string pass2 = replaceAll(pass1, {{"__SIG__", a.SigFooter}});

  std::string emblem = pngDataUri(a.Emblem);
  std::string logo = pngDataUri(a.Logo);
  std::string dataText = scriptSafe(data ? *data : std::string("null"));
  std::string partsText = "null";
  if (parts) partsText = jsonText(Json(*parts));
  partsText = scriptSafe(partsText);

  return replaceAll(pass2, {{"__TOKEN__", pageToken()},
                            {"__EMBLEM__", emblem},
                            {"__LOGO__", logo},
                            {"__TITLE__", kIdentity.Title},
                            {"__VERSION__", kIdentity.Version},
                            {"__APPID__", kIdentity.AppId},
                            {"__DATA__", dataText},
                            {"__PARTS__", partsText}});
}

}  // namespace kavelin
