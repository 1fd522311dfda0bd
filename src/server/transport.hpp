// The loopback HTTP/1.1 transport. The only file that sees Boost.Beast is transport.cpp; the
// connection table it keeps is server/connections.hpp.
#pragma once

#include <chrono>
#include <memory>

#include "http/http.hpp"

namespace kavelin::http {

class Listener {
 public:
  // Listens on 127.0.0.1 at the port (0: a free port the system picks). Returns null when the
  // address cannot be bound; a port held by another process is never shared.
  static std::unique_ptr<Listener> open(int port);
  virtual ~Listener() = default;
  virtual int port() const = 0;
  // Serves each connection on a thread of its own, reading a request's header lines within
  // headerLimit in total. Keeps a bounded number of connections open: when the bound is
  // reached, or the system has no descriptor or memory left for a new one, a connection that
  // waits on a slow or silent client is closed to make room, by the rule of Connections.
  // Returns only when the listening socket itself is unusable.
  virtual void serve(Handler handler, std::chrono::seconds headerLimit) = 0;
};

}  // namespace kavelin::http
