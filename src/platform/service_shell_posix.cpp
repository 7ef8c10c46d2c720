#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include "logging/logger.hpp"
#include "platform/operator_signals.hpp"
#include "platform/service_shell.hpp"
#include "platform/stop_request.hpp"
#include "platform/systemd_notify.hpp"
#include "platform/top_level_run.hpp"

namespace corvantis::platform {
namespace {

// SIGTERM and SIGINT are held back in every thread: only the stop signal thread takes them.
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
    explicit ShutdownSignal(asio::io_context& io) : wake_(io) {
        wake_.expires_at(asio::steady_timer::time_point::max());
    }

    // On the runtime's thread.
    void send() {
        requested_ = true;
        wake_.cancel();
    }

    bool requested() const { return requested_; }

    // Also returns when the waiting task is cancelled.
    asio::awaitable<void> wait() {
        if (requested_) co_return;
        asio::error_code ignored;
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

private:
    asio::steady_timer wake_;
    bool requested_ = false;
};

// Waits for SIGTERM or SIGINT on a thread of its own, so that a stop reaches a REST call that
// blocks the runtime's thread: it sets the process's stop request, which ends that call, and
// posts the shutdown to the runtime, which takes it once the call has returned.
class StopSignalThread {
public:
    StopSignalThread(asio::io_context& io, ShutdownSignal& shutdown)
        : thread_([this, &io, &shutdown] { wait(io, shutdown); }) {}
    ~StopSignalThread() {
        done_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);  // ends the wait; done_ tells it from a stop
        thread_.join();
    }
    StopSignalThread(const StopSignalThread&) = delete;
    StopSignalThread& operator=(const StopSignalThread&) = delete;

private:
    void wait(asio::io_context& io, ShutdownSignal& shutdown) {
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGTERM);
        sigaddset(&stop_signals, SIGINT);
        int signal = 0;
        while (sigwait(&stop_signals, &signal) != 0) {
        }
        if (done_) return;
        process_stop_request().request();
        asio::post(io, [&shutdown] { shutdown.send(); });
    }

    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

Result<int> run_service(const TopLevelTask& top_level_task) {
    OperatorSignals::ignore();
    const auto log = logging::get("corvantis");
    log->info("Registering event handler");
    const StopSignalsBlocked held_back;

    log->info("Initializing runtime");
    auto io = std::make_unique<asio::io_context>(1);
    auto shutdown = std::make_unique<ShutdownSignal>(*io);
    auto stop_signals = std::make_unique<StopSignalThread>(*io, *shutdown);
    auto operator_signals = std::make_unique<OperatorSignals>(*io);
    log->info("Runtime initialized");

    run_top_level(*io, top_level_task, [&shutdown] { return shutdown->wait(); });

    notify_systemd("STOPPING=1");
    stop_signals.reset();
    const bool stop_requested = shutdown->requested();
    shutdown.reset();
    operator_signals.reset();
    io.reset();  // drops the connection and update tasks still alive
    return stop_requested ? 0 : 1;
}

}  // namespace corvantis::platform
