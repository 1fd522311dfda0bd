// The route table: every path the server answers, with the frame that guards it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "server/http.hpp"

namespace kavelin {

struct Route {
  std::string_view path;
  std::string_view frame;  // page, api, api+body, own, bare: what guards the row
  http::Handler serve;
};

// The rows in the order they are registered. Assembles the organizer page once.
std::vector<Route> routeTable(std::function<void()> quit);

// The server's single entry: the Host check around the table. A path missing from the table
// reaches "/", which answers only "/" itself.
http::Handler handler(std::function<void()> quit);

}  // namespace kavelin
