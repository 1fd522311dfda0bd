#include "docs/docx_export.hpp"

#include "docs/doc_model.hpp"
#include "docs/docx.hpp"
#include "http/body.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"
#include "shell/window.hpp"
#include "store/new_file.hpp"
#include "store/safe_names.hpp"

namespace kavelin {
namespace {

constexpr std::string_view kNotSaved = "שמירת קובץ ה-Word לא הצליחה";

}  // namespace

Outcome saveDocx(http::Request& req) {
  // A document's pictures make bodies of many megabytes, so the body is read into the model in
  // one pass (the frame's rules, without a tree) and released before the build.
  std::string body;
  if (!req.readAll(body)) return Outcome::fail(kBadBody);
  auto request = readDocxRequest(body);
  std::string().swap(body);
  if (!request) return Outcome::fail(kBadBody);

  auto bytes = makeDocx(request->doc.title, request->doc.credit, request->doc.blocks);
  request->doc.blocks.clear();
  if (!bytes) return Outcome::fail(kNotSaved);
  auto path = writeNewFile(outputDir(), safeName(request->name, kIdentity.Title), ".docx", *bytes);
  if (!path) return Outcome::fail(kNotSaved);
  openFile(*path);
  return Outcome::value(Json::object({{"path", *path}}));
}

}  // namespace kavelin
