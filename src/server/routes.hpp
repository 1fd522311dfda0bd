// The route table: every path the server answers, with the frame that guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/http.hpp"
#include "http/reply.hpp"
#include "server/frame.hpp"

namespace kavelin {

// A row's frame is the kind of what it serves, so a row cannot name one frame and run under
// another: the table builds each row's guard from the alternative it holds.
namespace frames {
struct Page {  // exactly this path, else 404
  std::shared_ptr<const std::string> page;
  // A page made per request instead (the print page): the page, or the message of a 404.
  PageMaker made = nullptr;
};
struct Api {  // token, GET or POST, the API body limit, a JSON reply
  Operation operation;
};
struct ApiBody {  // as Api; the operation reads its body with decodeBody
  Operation operation;
};
struct Own {  // token and POST, else 403; its own body limit and error form
  Operation operation;
  std::uint64_t bodyLimit;
};
struct Bare {  // any method, no token, 204
  std::function<void(http::Request&)> action;
};
}  // namespace frames

using Frame = std::variant<frames::Page, frames::Api, frames::ApiBody, frames::Own, frames::Bare>;

struct Route {
  std::string_view path;
  Frame frame;
};

// "page", "api", "api+body", "own" or "bare".
std::string_view frameName(const Frame& frame);

// The rows in the order they are registered. Assembles the organizer page once.
std::vector<Route> routeTable(std::function<void()> quit);

// The route's guard around what it serves.
http::Handler framed(const Route& route);

// The server's single entry: the Host check around the table. A path missing from the table
// reaches "/", which answers only "/" itself.
http::Handler handler(std::function<void()> quit);

}  // namespace kavelin
