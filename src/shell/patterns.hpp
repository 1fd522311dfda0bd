// The regular expressions the program uses, compiled once and shared read-only.
#pragma once

#include <re2/re2.h>

namespace kavelin {

struct Patterns {
  RE2 dateKeyPattern{R"(^\d{4}-\d{2}-\d{2}$)"};
  RE2 unsafeNamePattern{R"([<>:"/\\|?*\x00-\x1f]+)"};
  RE2 extPattern{R"(^\.[a-z0-9]{1,5}$)"};
  RE2 tokenPattern{R"re(var TOKEN = "([0-9a-f]+)")re"};
  RE2 versionPattern{R"re(data-version="([0-9.]+)")re"};
  RE2 appPattern{R"re(data-app="([A-Za-z]+)")re"};
  RE2 hexColorPattern{R"(^[0-9A-Fa-f]{6}$)"};
  RE2 dataPicturePattern{R"(^data:image/(png|jpeg);base64,(.+)$)"};
};

// Compiled on first use; start-up calls it before any task starts.
const Patterns& patterns();

}  // namespace kavelin
