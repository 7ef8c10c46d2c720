#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <memory>
#include <optional>

#include "logging/logger.hpp"
#include "platform/operator_signals.hpp"
#include "platform/service_shell.hpp"
#include "platform/systemd_notify.hpp"
#include "platform/top_level_run.hpp"

namespace corvantis::platform {
namespace {

// SIGTERM and SIGINT are held back until the runtime can take them as the stop request.
class StopSignalsBlocked {
public:
    StopSignalsBlocked() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t signals_{};
};

// The stop request as a value-less notification: a timer that never expires, cancelled by it.
class ShutdownSignal {
public:
    explicit ShutdownSignal(asio::io_context& io) : signals_(io, SIGTERM, SIGINT), wake_(io) {
        wake_.expires_at(asio::steady_timer::time_point::max());
        signals_.async_wait([this](const asio::error_code& error, int) {
            if (error) return;
            requested_ = true;
            wake_.cancel();
        });
    }

    bool requested() const { return requested_; }

    // Also returns when the waiting task is cancelled.
    asio::awaitable<void> wait() {
        if (requested_) co_return;
        asio::error_code ignored;
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

private:
    asio::signal_set signals_;
    asio::steady_timer wake_;
    bool requested_ = false;
};

}  // namespace

Result<int> run_service(const TopLevelTask& top_level_task) {
    OperatorSignals::ignore();
    const auto log = logging::get("corvantis");
    log->info("Registering event handler");
    std::optional<StopSignalsBlocked> held_back(std::in_place);

    log->info("Initializing runtime");
    auto io = std::make_unique<asio::io_context>(1);
    auto shutdown = std::make_unique<ShutdownSignal>(*io);
    auto operator_signals = std::make_unique<OperatorSignals>(*io);
    held_back.reset();
    log->info("Runtime initialized");

    run_top_level(*io, top_level_task, [&shutdown] { return shutdown->wait(); });

    notify_systemd("STOPPING=1");
    const bool stop_requested = shutdown->requested();
    shutdown.reset();
    operator_signals.reset();
    io.reset();  // drops the connection and update tasks still alive
    return stop_requested ? 0 : 1;
}

}  // namespace corvantis::platform
