#pragma once

#include <asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace corvantis::platform {

// The addresses of a host name, as endpoints with port 0 (blocking). The error is the resolver's
// own message, e.g. "Name or service not known".
Result<std::vector<asio::ip::tcp::endpoint>> look_up_host(const std::string& host);

}  // namespace corvantis::platform
