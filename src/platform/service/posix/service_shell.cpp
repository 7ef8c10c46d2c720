#include "platform/service/service_shell.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include "platform/process/stop_request.hpp"
#include "platform/service/posix/operator_signals.hpp"
#include "platform/service/readiness.hpp"
#include "platform/service/top_level_run.hpp"

namespace corvantis::platform {
namespace {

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

// Takes the signals held back since the start of `main` (in every thread, to the process's end, so
// that none ends the process by its default action, not a second stop signal and not one that
// comes while it exits) on a thread of its own. A stop signal sets the process's stop request,
// which ends a REST call that blocks the runtime's thread, and posts the shutdown to the runtime,
// which takes it once the call has returned; stop signals after the first change nothing. The
// operator signals are answered on the runtime's thread.
class SignalThread {
public:
    SignalThread(asio::io_context& io, ShutdownSignal& shutdown, ShellLog& log)
        : thread_([this, &io, &shutdown, &log] { take_signals(io, shutdown, log); }) {}
    ~SignalThread() {
        done_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);  // ends the wait; done_ tells it from a stop
        thread_.join();
    }
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;

private:
    void take_signals(asio::io_context& io, ShutdownSignal& shutdown, ShellLog& log) {
        const sigset_t signals = service_signals();
        for (;;) {
            int signal_number = 0;
            if (sigwait(&signals, &signal_number) != 0) continue;
            if (done_) return;
            if (signal_number == SIGTERM || signal_number == SIGINT) {
                process_stop_request().request();
                asio::post(io, [&shutdown] { shutdown.send(); });
            } else {
                asio::post(io, [signal_number, &log] { answer_operator_signal(signal_number, log); });
            }
        }
    }

    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

Result<int> run_service(const TopLevelTask& top_level_task, ShellLog& log) {
    log.info("Registering event handler");

    log.info("Initializing runtime");
    auto io = std::make_unique<asio::io_context>(1);
    auto shutdown = std::make_unique<ShutdownSignal>(*io);
    auto signals = std::make_unique<SignalThread>(*io, *shutdown, log);
    log.info("Runtime initialized");

    run_top_level(
        *io, top_level_task, [&shutdown] { return shutdown->wait(); }, log);

    report_stopping();
    signals.reset();
    const bool stop_requested = shutdown->requested();
    shutdown.reset();
    io.reset();  // drops the connection and update tasks still alive
    return stop_requested ? 0 : 1;
}

}  // namespace corvantis::platform
