#include "server/service_routes.hpp"

#include "shell/window.hpp"

namespace kavelin {

Outcome ping(http::Request&) {
  return Outcome::done();
}

void alive(http::Request&) {}

void goSite(http::Request&) {
  openBrowser(KAVELIN_SITE_ROOT);
}

}  // namespace kavelin
