#include "store/csv_export.hpp"

#include "http/body.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"
#include "shell/window.hpp"
#include "store/messages.hpp"
#include "store/new_file.hpp"
#include "store/safe_names.hpp"

namespace kavelin {
namespace {

// Spreadsheet programs read a CSV file as UTF-8 only when it starts with the byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Outcome saveCSV(http::Request& req) {
  std::string name;
  std::string text;
  if (auto read = decodeBody(req, {{"name", &name}, {"text", &text}}); !read) {
    return Outcome::fail(read.error());
  }
  std::string bytes;
  bytes.reserve(kByteOrderMark.size() + text.size());
  bytes += kByteOrderMark;
  bytes += text;
  auto path = writeNewFile(outputDir(), safeName(name, kIdentity.Title), ".csv", bytes);
  if (!path) return Outcome::fail(messages::kNotSaved);
  openFile(*path);
  return Outcome::value(Json::object({{"path", *path}}));
}

}  // namespace kavelin
