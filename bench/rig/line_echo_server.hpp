#pragma once

#include "rig/loopback_server.hpp"

namespace corvantis::bench {

// Answers every line ended by a carriage return with "OK\r" and does nothing else: the floor
// that any relay between a PO server and the REST API adds to a message.
class LineEchoServer {
  public:
    LineEchoServer();
    int port() const { return server_.port(); }

  private:
    LoopbackServer server_;
};

}  // namespace corvantis::bench
