#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <string>

#include "support/error.hpp"

namespace corvantis::app {

// Listens on `server_address`: a literal socket address ("0.0.0.0:5000", "[::1]:5000") or a
// host and port resolved by the system resolver off the runtime thread. The first address that
// binds wins (backlog 1024, no address reuse); otherwise the last attempt's error.
asio::awaitable<Result<asio::ip::tcp::acceptor>> bind_server(const std::string& server_address);

}  // namespace corvantis::app
