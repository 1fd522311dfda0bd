// Reading the maker's feeds: one GET of one JSON document from the maker's site.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "text/json_read.hpp"

namespace kavelin {

// The maker's site root, an https address ending in "/" (a build setting). The feeds lie under
// its "apps/" folder, in a folder named by the program's slug.
std::string siteRoot();
// The addresses of this program's version file and announcements file.
std::string versionFileUrl();
std::string adsFileUrl();

// One GET with Cache-Control "no-cache", redirects followed (at most 10), certificates
// verified, one 8-second limit for the whole exchange. Fails on no answer, on a final status
// other than 200, and on a body whose first JSON value does not end within its first 1 MiB.
// Decodes that value into the fields (see decodeJson).
Status getJSON(const std::string& url, const std::vector<BodyField>& target);
// As above, keeping the first JSON value as its text.
Status getJSON(const std::string& url, RawJson& target);

}  // namespace kavelin
