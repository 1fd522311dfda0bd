// The small routes that serve the window itself.
#pragma once

#include "server/frame.hpp"

namespace kavelin {

// GET /api/ping: nothing to do; the reply says the token is still good.
Outcome ping(http::Request& req);
// /alive: the open page's sign of life, counted by the Host check.
void alive(http::Request& req);
// /gosite: opens the maker's site in the person's browser.
void goSite(http::Request& req);

}  // namespace kavelin
