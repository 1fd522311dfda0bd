// Only one process serves the preferred address: a second start hands over to the one that
// runs, or replaces another version of it.
#pragma once

#include <memory>
#include <string>

#include "server/transport.hpp"

namespace kavelin {

enum class Handoff {
  startOver,  // a window was opened on a running instance of this version: end the process
  listening,  // the running instance quit and its address is ours
  none,       // go on to a free port
};

// REQUIRES: the preferred address could not be bound. On listening, listener holds it.
Handoff handOver(const std::string& address, int port, std::unique_ptr<http::Listener>& listener);

}  // namespace kavelin
