#include "store/csv_export.hpp"

#include <string>
#include <vector>

#include "http/body.hpp"
#include "platform/files.hpp"
#include "shell/folders.hpp"
#include "shell/identity.hpp"
#include "shell/window.hpp"
#include "store/messages.hpp"
#include "store/new_file.hpp"
#include "store/safe_names.hpp"
#include "text/json.hpp"

namespace kavelin {
namespace {

// Spreadsheet programs read a CSV file as UTF-8 only when it starts with the byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr unsigned kFolderMode = 0755;

// The folder segments of `sub`: absent or null is none; otherwise a list of texts, where null
// in a text's place reads as the empty text (and so adds no level).
Result<std::vector<std::string>> segmentsOf(const Json& sub) {
  std::vector<std::string> segments;
  if (sub.is_null()) return segments;
  if (!sub.is_array()) return fail(std::string(kBadBody));
  for (const auto& text : sub) {
    if (text.is_null()) continue;
    if (!text.is_string()) return fail(std::string(kBadBody));
    segments.push_back(text.get<std::string>());
  }
  return segments;
}

}  // namespace

Outcome saveCSV(http::Request& req) {
  std::string name;
  std::string text;
  Json sub;
  if (auto read = decodeBody(req, {{"name", &name}, {"text", &text}, {"sub", &sub}}); !read) {
    return Outcome::fail(read.error());
  }
  auto segments = segmentsOf(sub);
  if (!segments) return Outcome::fail(segments.error());
  // A list that belongs with a run goes into the run's own folder, made when it is missing.
  std::string folder = safeDir(outputDir(), *segments);
  if (!platform::makeFolders(folder, kFolderMode)) return Outcome::fail(messages::kNotSaved);
  std::string bytes;
  bytes.reserve(kByteOrderMark.size() + text.size());
  bytes += kByteOrderMark;
  bytes += text;
  auto path = writeNewFile(folder, safeName(name, kIdentity.Title), ".csv", bytes);
  if (!path) return Outcome::fail(messages::kNotSaved);
  openFile(*path);
  return Outcome::value(Json::object({{"path", *path}}));
}

}  // namespace kavelin
