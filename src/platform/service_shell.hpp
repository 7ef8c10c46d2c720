#pragma once

#include <asio/awaitable.hpp>
#include <functional>

namespace corvantis::platform {

// Completes when a stop request has arrived.
using ShutdownWait = std::function<asio::awaitable<void>()>;

// The service's whole run, raced against the stop request.
using TopLevelTask = std::function<asio::awaitable<void>(ShutdownWait)>;

// Registers the stop request, reports the service running, builds the runtime and runs the
// top-level task on it until it completes, then reports the service stopped and dismantles the
// runtime. Returns the process exit status: 0 after a stop request, 1 when the run ended by itself.
int run_service(const TopLevelTask& top_level_task);

}  // namespace corvantis::platform
