// Base64 in the standard alphabet with padding, as data URIs carry it.
#pragma once

#include <string>
#include <string_view>

namespace kavelin {

std::string base64Encode(std::string_view bytes);

}  // namespace kavelin
