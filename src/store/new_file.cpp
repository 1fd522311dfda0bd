#include "store/new_file.hpp"

#include "platform/platform.hpp"
#include "store/safe_names.hpp"

namespace kavelin {
namespace {

// Each lost race costs one more try; only writers racing on the same name in a tight loop
// could use them all.
constexpr int kCreateTries = 100;

}  // namespace

std::optional<std::string> writeNewFile(const std::string& folder, std::string_view base,
                                        std::string_view ext, std::string_view bytes) {
  for (int i = 0; i < kCreateTries; ++i) {
    auto path = freePath(folder, base, ext);
    if (!path) return std::nullopt;
    switch (platform::createNewFile(*path, bytes, nullptr)) {
      case platform::CreateResult::done:
        return path;
      case platform::CreateResult::exists:
        continue;
      case platform::CreateResult::failed:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace kavelin
