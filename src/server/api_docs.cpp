#include "server/api_docs.hpp"

#include <vector>

#include "docs/doc_model.hpp"
#include "docs/docx_export.hpp"
#include "docs/pdf.hpp"
#include "docs/print_jobs.hpp"
#include "docs/print_page.hpp"
#include "http/body.hpp"

namespace kavelin {
namespace {

// The body shared by the print and PDF routes: data (any JSON value, kept as its text) and
// parts (a list of texts), a member that is missing or null being absent, with the route's
// other fields. Fails with the bad-body message on a body that cannot be read or whose parts
// are not a list of texts.
Result<JobContent> decodeJobBody(http::Request& req, std::vector<BodyField> more = {}) {
  RawJson data;
  Json parts;
  more.push_back({"data", &data});
  more.push_back({"parts", &parts});
  if (auto read = decodeBody(req, more); !read) return fail(read.error());

  JobContent content;
  // The text of a null data member is the same null the page gets for a missing one.
  if (data.present) content.data = data.text;
  if (!parts.is_null()) {
    if (!parts.is_array()) return fail(std::string(kBadBody));
    std::vector<std::string> texts;
    texts.reserve(parts.size());
    for (const auto& part : parts) {
      if (!part.is_string()) return fail(std::string(kBadBody));
      texts.push_back(part.get<std::string>());
    }
    content.parts = std::move(texts);
  }
  return content;
}

}  // namespace

Outcome saveDocx(http::Request& req) {
  // A document's pictures make bodies of many megabytes, so the body is read into the model in
  // one pass (the frame's rules, without a tree) and released before the build.
  std::string body;
  if (!req.readAll(body)) return Outcome::fail(kBadBody);
  auto request = readDocxRequest(body);
  std::string().swap(body);
  if (!request) return Outcome::fail(kBadBody);
  return pathOutcome(writeDocx(std::move(*request)));
}

Outcome openPrintWindow(http::Request& req) {
  auto content = decodeJobBody(req);
  if (!content) return Outcome::fail(content.error());
  printInWindow(std::move(*content));
  return Outcome::done();
}

Outcome savePDF(http::Request& req) {
  std::string name;
  auto content = decodeJobBody(req, {{"name", &name}});
  if (!content) return Outcome::fail(content.error());
  return pathOutcome(writePdf(name, std::move(*content)));
}

Result<std::string> serveKit(const http::Request& req) {
  return printPage(req.queryParam("job"));
}

}  // namespace kavelin
