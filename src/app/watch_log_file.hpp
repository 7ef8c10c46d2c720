#pragma once

#include <asio/awaitable.hpp>

namespace corvantis::app {

// Waits for something to happen to a name on the log file's path and then has the path looked
// at, for as long as the event loop runs, so that records need not look before each write.
// Returns at once where there is nothing to wait on.
asio::awaitable<void> watch_log_file();

}  // namespace corvantis::app
