#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace corvantis::platform {

// Completes when a stop request has arrived.
using ShutdownWait = std::function<asio::awaitable<void>()>;

// The service's whole run, raced against the stop request.
using TopLevelTask = std::function<asio::awaitable<void>(ShutdownWait)>;

// How the service shell logs (target corvantis) and has the log file reopened. It is handed to
// the shell, so that the platform layer does not depend on the logging.
class ShellLog {
public:
    virtual ~ShellLog() = default;
    virtual void info(std::string_view message) = 0;
    virtual void error(std::string_view message) = 0;
    // Closes the log file and opens it again at its path (SIGHUP on Linux).
    virtual Result<void> reopen_file() = 0;
    // The text of the last Error record so far, "" when none: why a run that ended by itself ended.
    virtual std::string last_error() const = 0;
};

// Registers the stop request, reports the service running, builds the runtime and runs the
// top-level task on it until it completes, then reports the service stopped and dismantles the
// runtime. Returns the process exit status, or the error that kept the service from running at
// all (on Windows: not started by the service control manager).
//   Linux: 0 after a stop request, 1 when the run ended by itself (so that systemd restarts it).
//   Windows: 0 once the service has stopped; the stopped report tells the rest.
Result<int> run_service(const TopLevelTask& top_level_task, ShellLog& log);

}  // namespace corvantis::platform
