#include "app/accept_loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/accept_backoff.hpp"
#include "logging/logger.hpp"
#include "platform/process/os_error.hpp"

namespace corvantis::app {
namespace {

// Logs a failed accept and tells how long to wait before the next one: when resources ran out,
// at most one line a second and a pause that grows; otherwise every line and no pause.
std::chrono::milliseconds pause_after(const asio::error_code& error, AcceptBackoff& backoff) {
    const auto log = logging::get("corvantis::app");
    if (!AcceptBackoff::exhausted(error)) {
        log->error("Error accepting connection: {}", io_error_text(error));
        return std::chrono::milliseconds::zero();
    }
    if (const auto held_back = backoff.admit_line(AcceptBackoff::Clock::now())) {
        if (*held_back == 0) {
            log->error("Error accepting connection: {}", io_error_text(error));
        } else {
            log->error("Error accepting connection: {} (repeated {} times since the last line)", io_error_text(error),
                       *held_back);
        }
    }
    return backoff.next_pause();
}

// A client's connection in the status report's count while its task lives, however it ends.
class CountedConnection {
public:
    explicit CountedConnection(std::shared_ptr<ServiceStatus> status) : status_(std::move(status)) {
        status_->connection_opened();
    }
    ~CountedConnection() { status_->connection_closed(); }
    CountedConnection(const CountedConnection&) = delete;
    CountedConnection& operator=(const CountedConnection&) = delete;

private:
    std::shared_ptr<ServiceStatus> status_;
};

asio::awaitable<void> counted_client(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer, SegmentHandler handler,
                                     std::shared_ptr<ServiceStatus> status) {
    const CountedConnection counted(std::move(status));
    co_await handle_client(std::move(socket), peer, std::move(handler));
}

}  // namespace

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, std::function<SegmentHandler()> make_handler,
                                  std::shared_ptr<ServiceStatus> status) {
    const auto log = logging::get("corvantis::app");
    AcceptBackoff backoff;
    asio::steady_timer pause_timer(listener.get_executor());
    for (;;) {
        log->info("starting accept loop");
        asio::ip::tcp::endpoint peer;
        auto [error, socket] = co_await listener.async_accept(peer, asio::experimental::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted) co_return;  // the run is being cancelled
        if (error) {
            if (const auto pause = pause_after(error, backoff); pause.count() > 0) {
                pause_timer.expires_after(pause);
                const auto [interrupted] =
                    co_await pause_timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
                if (interrupted) co_return;  // the run is being cancelled
            }
            continue;
        }
        backoff.reset();
        log->info("New client ({}) connected", endpoint_text(peer));
        // Replies are tiny: without this a PO server that sends ahead waits out delayed ACKs.
        asio::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        asio::co_spawn(listener.get_executor(), counted_client(std::move(socket), peer, make_handler(), status),
                       asio::detached);
    }
}

}  // namespace corvantis::app
