#include "http/segments.hpp"

#include "http/body.hpp"

namespace kavelin {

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

}  // namespace kavelin
