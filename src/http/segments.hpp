// The folder list a JSON body may carry: the levels below the output folder, outermost first.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "text/json.hpp"

namespace kavelin {

// The texts of a decoded `sub` member: absent or null is no level; otherwise a list of texts,
// where null in a text's place reads as the empty text (and so adds no level once made safe).
// Fails with the bad-body message on anything else.
Result<std::vector<std::string>> segmentsOf(const Json& sub);

}  // namespace kavelin
