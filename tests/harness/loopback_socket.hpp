#pragma once

#include <string_view>

namespace corvantis::testing {

// A TCP socket bound to 127.0.0.1 on an ephemeral port, which `port` receives. Throws on failure.
int bound_loopback_socket(int& port);

// The same, listening.
int listening_loopback_socket(int& port);

// Sends all of `data`; false when the peer is gone or the send times out.
bool send_all(int fd, std::string_view data);

}  // namespace corvantis::testing
