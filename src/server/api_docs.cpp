#include "server/api_docs.hpp"

#include <new>
#include <vector>

#include "docs/doc_model.hpp"
#include "docs/docx_export.hpp"
#include "docs/pdf.hpp"
#include "docs/print_jobs.hpp"
#include "docs/print_page.hpp"
#include "http/body.hpp"
#include "server/frame.hpp"
#include "text/json_pull.hpp"

namespace kavelin {
namespace {

// A print page is made of a handful of named parts; a list of many more is no job a page would
// hand over, and held as texts it would take a hundred times the bytes it was sent in.
constexpr std::size_t kMaxParts = 10000;

// The parts member as the list of texts it must be, read from its JSON text. A text read
// leaves its target as it was for null, so each starts as a byte no JSON text can hold: still
// there, it was null, which is no text.
bool readParts(std::string_view text, std::vector<std::string>& parts) {
  static const std::string kNotRead = "\xFF";
  JsonPull json(text);
  return json.array([&] {
    if (parts.size() >= kMaxParts) return false;
    parts.push_back(kNotRead);
    return json.read(parts.back()) && parts.back() != kNotRead;
  });
}

// The body shared by the print and PDF routes: data (any JSON value, kept as its text) and
// parts (a list of texts), a member that is missing or null being absent, with the route's
// other fields. Fails with the bad-body message on a body that cannot be read or whose parts
// are not a list of texts.
Result<JobContent> decodeJobBody(http::Request& req, std::vector<BodyField> more = {}) {
  RawJson data;
  RawJson parts;
  more.push_back({"data", &data});
  more.push_back({"parts", &parts});
  if (auto read = decodeBody(req, more); !read) return fail(read.error());

  JobContent content;
  // The text of a null data member is the same null the page gets for a missing one.
  if (data.present) content.data = std::move(data.text);
  if (parts.present && parts.text != "null") {
    std::vector<std::string> texts;
    if (!readParts(parts.text, texts)) return fail(std::string(kBadBody));
    content.parts = std::move(texts);
  }
  return content;
}

}  // namespace

Outcome saveDocx(http::Request& req) {
  return withinMemory(kWordNotSaved, [&] {
    // A document's pictures make bodies of many megabytes, so the body is read into the model
    // in one pass (the frame's rules, without a tree) and released before the build.
    std::string body;
    if (!req.readAll(body)) return Outcome::fail(kBadBody);
    auto request = readDocxRequest(body);
    std::string().swap(body);
    if (!request) return Outcome::fail(kBadBody);
    return pathOutcome(writeDocx(std::move(*request)));
  });
}

Outcome openPrintWindow(http::Request& req) {
  return withinMemory(kPrintFailed, [&] {
    auto content = decodeJobBody(req);
    if (!content) return Outcome::fail(content.error());
    if (auto opened = printInWindow(std::move(*content)); !opened) {
      return Outcome::fail(opened.error());
    }
    return Outcome::done();
  });
}

Outcome savePDF(http::Request& req) {
  return withinMemory(kPrintFailed, [&] {
    std::string name;
    auto content = decodeJobBody(req, {{"name", &name}});
    if (!content) return Outcome::fail(content.error());
    return pathOutcome(writePdf(name, std::move(*content)));
  });
}

Result<std::string> serveKit(const http::Request& req) {
  try {
    return printPage(req.queryParam("job"));
  } catch (const std::bad_alloc&) {
    // The page could not be made now; the window may be opened again from the program.
    return fail(std::string(kJobGone));
  }
}

}  // namespace kavelin
