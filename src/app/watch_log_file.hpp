#pragma once

#include <asio/awaitable.hpp>

namespace corvantis::app {

// Waits for something to happen to a name on the log file's path and then has the path looked
// at, for as long as the event loop runs, so that a moved or deleted log file is let go (and its
// room freed) at once, not only at the next record. Returns at once where there is nothing to
// wait on.
asio::awaitable<void> watch_log_file();

}  // namespace corvantis::app
