// When start-up finds the preferred address taken: hand over to the program that holds it, or
// take it over from another version.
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

// REQUIRES: the preferred address could not be bound; address is "127.0.0.1:" and port.
// On listening, listener holds the address; otherwise listener is left null. Takes up to about
// 13 seconds (the probe, the quit request and 40 binds 250 ms apart).
Handoff handOver(const std::string& address, int port, std::unique_ptr<http::Listener>& listener);

}  // namespace kavelin
