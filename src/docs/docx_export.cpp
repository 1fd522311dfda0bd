/*
 * Builds, saves and opens a Word document in that order; a failed build or write ends it before
 * anything is opened.
 */
#include "docs/docx_export.hpp"

#include "docs/docx.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"
#include "shell/window.hpp"
#include "store/new_file.hpp"
#include "store/safe_names.hpp"

namespace kavelin {

Result<std::string> writeDocx(DocxRequest request) {
  auto bytes = makeDocx(request.doc.title, request.doc.credit, request.doc.blocks);
  // Runs on failure too, because the write needs only the built bytes.
  request.doc.blocks.clear();
  if (!bytes) return fail(std::string(kWordNotSaved));
  auto path = writeNewFile(outputDir(), safeName(request.name, kIdentity.Title), ".docx", *bytes);
  if (!path) return fail(std::string(kWordNotSaved));
  openFile(*path);
  return path;
}

}  // namespace kavelin
