// Reading a request's JSON body into a route's request record.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "http/http.hpp"
#include "text/json_read.hpp"

namespace kavelin {

// The one message of every body that cannot be read.
inline constexpr std::string_view kBadBody = "המידע שנשלח לא תקין";

// Reads the request body (within its limit) and decodes it with decodeJson. Fails with kBadBody
// on any read or decoding failure.
Status decodeBody(http::Request& req, const std::vector<BodyField>& fields);

}  // namespace kavelin
