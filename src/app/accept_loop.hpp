#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>

#include "app/handle_client.hpp"
#include "app/service_status.hpp"

namespace corvantis::app {

// Accepts PO connections for ever, each served by its own handle_client task with the handler
// that `make_handler` gives it, and counted in `status` while it is open.
asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, std::function<SegmentHandler()> make_handler,
                                  std::shared_ptr<ServiceStatus> status);

}  // namespace corvantis::app
