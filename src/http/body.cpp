#include "http/body.hpp"

#include <string>

namespace kavelin {

Status decodeBody(http::Request& req, const std::vector<BodyField>& fields) {
  std::string body;
  if (!req.readAll(body) || !decodeJson(body, fields)) return fail(std::string(kBadBody));
  return {};
}

}  // namespace kavelin
