#include "platform/service/service_shell.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process/stop_request.hpp"
#include "platform/process/windows/win32.hpp"
#include "platform/service/top_level_run.hpp"
#include "platform/service/windows/event_log.hpp"
#include "platform/service/windows/service_control.hpp"

namespace corvantis::platform {
namespace {

constexpr wchar_t service_name[] = L"corvantis";
constexpr char winapi_error[] = "IO error in winapi call";

// The stop request, sent by the control handler on the dispatcher thread and awaited by the
// top-level task on the service thread. It exists before the runtime does: a stop that comes
// first is remembered, and a later one is posted to the runtime as a wake-up.
class ShutdownSignal {
public:
    void send() {
        process_stop_request().request();  // ends a REST call that blocks the service thread
        const std::lock_guard lock(mutex_);
        sent_ = true;
        if (wake_) asio::post(wake_->get_executor(), [this] { wake_->cancel(); });
    }

    void attach(asio::io_context& io) {
        const std::lock_guard lock(mutex_);
        wake_.emplace(io, asio::steady_timer::time_point::max());
    }

    // Before the runtime goes: nothing may be posted to it any more.
    void detach() {
        const std::lock_guard lock(mutex_);
        wake_.reset();
    }

    // Also returns when the waiting task is cancelled.
    asio::awaitable<void> wait() {
        if (sent()) co_return;
        asio::error_code ignored;
        co_await wake_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    bool sent() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::mutex mutex_;
    bool sent_ = false;
    std::optional<asio::steady_timer> wake_;
};

// Set by run_service before the dispatcher can call service_main.
const TopLevelTask* the_top_level_task = nullptr;
ShellLog* the_log = nullptr;
// Set by service_main once its control handler is registered.
std::atomic<SERVICE_STATUS_HANDLE> the_status_handle = nullptr;

bool report(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS status);

// An alarm or kick on the wire is finished within its own 5 s before the service ends: the
// service manager is told to wait that long, and a little more.
SERVICE_STATUS stop_pending_status() {
    return {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, NO_ERROR, 0, 1, 7000};
}

DWORD WINAPI control_handler(DWORD control, DWORD, void*, void* context) {
    const ControlAnswer answer = answer_control(control);
    if (answer.stop) {
        if (const SERVICE_STATUS_HANDLE handle = the_status_handle.load()) report(handle, stop_pending_status());
        static_cast<ShutdownSignal*>(context)->send();
    }
    return answer.result;
}

SERVICE_STATUS running_status() {
    return {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, NO_ERROR, 0, 0, 2000};
}

SERVICE_STATUS stopped_status() {
    return {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, NO_ERROR, 0, 0, 0};
}

// A run that ended without a stop request, or a runtime that could not be built: the service
// manager counts it as a failure, shows it and applies the recovery actions.
SERVICE_STATUS failed_status() {
    return {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 1, 0, 0};
}

bool report(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS status) {
    if (SetServiceStatus(handle, &status)) return true;
    the_log->error(winapi_error);
    return false;
}

void WINAPI service_main(DWORD, wchar_t**) {
    // Lives as long as the process: the handler may still be called while the service stops.
    static ShutdownSignal shutdown;
    ShellLog& log = *the_log;
    log.info("Registering event handler");
    const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(service_name, control_handler, &shutdown);
    if (handle == nullptr) {
        log.error(winapi_error);
        return;
    }
    the_status_handle = handle;
    if (!report(handle, running_status())) return;

    log.info("Initializing runtime");
    std::unique_ptr<asio::io_context> io;
    try {
        io = std::make_unique<asio::io_context>(1);
    } catch (const std::exception& e) {
        log.error(e.what());
        report(handle, failed_status());
        return;
    }
    shutdown.attach(*io);
    log.info("Runtime initialized");

    run_top_level(
        *io, *the_top_level_task, [] { return shutdown.wait(); }, log);

    if (shutdown.sent()) {
        report(handle, stopped_status());
    } else {
        report_to_event_log(log.last_error(), log);
        report(handle, failed_status());
    }
    shutdown.detach();
    io.reset();  // drops the connection and update tasks still alive
}

}  // namespace

Result<int> run_service(const TopLevelTask& top_level_task, ShellLog& log) {
    the_top_level_task = &top_level_task;
    the_log = &log;
    const SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(service_name), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        return fail(std::string(winapi_error) + ": " + win32_error_text(GetLastError()));
    }
    return 0;
}

}  // namespace corvantis::platform
