#include "app/accept_loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/accept_backoff.hpp"
#include "logging/logger.hpp"
#include "platform/os_error.hpp"

namespace corvantis::app {
namespace {

// Logs a failed accept; when resources ran out, waits before the next try. False when the
// wait was cancelled.
asio::awaitable<bool> recover_from(const asio::error_code& error, AcceptBackoff& backoff) {
    const auto log = logging::get("corvantis::app");
    if (!AcceptBackoff::exhausted(error)) {
        log->error("Error accepting connection: {}", io_error_text(error));
        co_return true;
    }
    if (const auto held_back = backoff.admit_line(AcceptBackoff::Clock::now())) {
        if (*held_back == 0) {
            log->error("Error accepting connection: {}", io_error_text(error));
        } else {
            log->error("Error accepting connection: {} (repeated {} times since the last line)", io_error_text(error),
                       *held_back);
        }
    }
    asio::steady_timer pause(co_await asio::this_coro::executor, backoff.next_pause());
    const auto [interrupted] = co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return !interrupted;
}

}  // namespace

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, std::function<SegmentHandler()> make_handler) {
    const auto log = logging::get("corvantis::app");
    AcceptBackoff backoff;
    for (;;) {
        log->info("starting accept loop");
        asio::ip::tcp::endpoint peer;
        auto [error, socket] = co_await listener.async_accept(peer, asio::experimental::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted) co_return;  // the run is being cancelled
        if (error) {
            if (!co_await recover_from(error, backoff)) co_return;
            continue;
        }
        backoff.reset();
        log->info("New client ({}) connected", endpoint_text(peer));
        // Replies are tiny: without this a PO server that sends ahead waits out delayed ACKs.
        asio::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        asio::co_spawn(listener.get_executor(), handle_client(std::move(socket), peer, make_handler()), asio::detached);
    }
}

}  // namespace corvantis::app
