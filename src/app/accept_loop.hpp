#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>

#include "app/handle_client.hpp"

namespace corvantis::app {

// Accepts PO connections for ever, each served by its own handle_client task with the handler
// that `make_handler` gives it.
asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, std::function<SegmentHandler()> make_handler);

}  // namespace corvantis::app
