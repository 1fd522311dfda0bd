#include "server/service_routes.hpp"

namespace kavelin {

Outcome ping(http::Request&) { return Outcome::done(); }

void alive(http::Request&) {}

}  // namespace kavelin
