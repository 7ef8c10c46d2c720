#pragma once

#include <asio/io_context.hpp>

#include "platform/service/service_shell.hpp"

namespace corvantis::platform {

// Runs the top-level task on the runtime until it completes. An exception that escapes it is
// logged and ends the run like a normal completion.
void run_top_level(asio::io_context& io, const TopLevelTask& top_level_task, ShutdownWait shutdown, ShellLog& log);

}  // namespace corvantis::platform
