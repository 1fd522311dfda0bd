#include "shell/instance.hpp"

namespace kavelin {

Handoff handOver(const std::string&, int, std::unique_ptr<http::Listener>&) {
  return Handoff::none;
}

}  // namespace kavelin
