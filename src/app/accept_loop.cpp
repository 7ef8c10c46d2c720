#include "app/accept_loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "logging/logger.hpp"
#include "platform/os_error.hpp"

namespace corvantis::app {

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, std::function<SegmentHandler()> make_handler) {
    const auto log = logging::get("corvantis::app");
    for (;;) {
        log->info("starting accept loop");
        asio::ip::tcp::endpoint peer;
        auto [error, socket] = co_await listener.async_accept(peer, asio::experimental::as_tuple(asio::use_awaitable));
        if (error) {
            if (error == asio::error::operation_aborted) co_return;  // the run is being cancelled
            log->error("Error accepting connection: {}", io_error_text(error));
            continue;
        }
        log->info("New client ({}) connected", endpoint_text(peer));
        // Replies are tiny: without this a PO server that sends ahead waits out delayed ACKs.
        asio::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        asio::co_spawn(listener.get_executor(), handle_client(std::move(socket), peer, make_handler()), asio::detached);
    }
}

}  // namespace corvantis::app
