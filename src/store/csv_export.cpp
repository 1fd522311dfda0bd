#include "store/csv_export.hpp"

#include "platform/files.hpp"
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

constexpr unsigned kFolderMode = 0755;

}  // namespace

Result<std::string> writeCsv(std::string_view name, std::string_view text,
                             const std::vector<std::string>& segments) {
  // A list that belongs with a run goes into the run's own folder, made when it is missing.
  std::string folder = safeDir(outputDir(), segments);
  if (!platform::makeFolders(folder, kFolderMode)) return fail(std::string(messages::kNotSaved));
  auto path = writeNewFileWith(
      folder, safeName(name, kIdentity.Title), ".csv", kPartSuffix,
      [&](platform::FileHandle file) -> Status {
        if (auto mark = platform::writeFile(file, kByteOrderMark.data(), kByteOrderMark.size());
            !mark) {
          return mark;
        }
        return platform::writeFile(file, text.data(), text.size());
      });
  if (!path) return fail(std::string(messages::kNotSaved));
  openFile(*path);
  return path;
}

}  // namespace kavelin
