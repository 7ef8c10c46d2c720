#pragma once

#include <asio/awaitable.hpp>

#include "support/error.hpp"

namespace corvantis::app {

// Reads the settings, builds the shared objects, binds the PO server and runs the accept loop
// beside the definitions watcher until the watcher ends.
asio::awaitable<Result<void>> run();

}  // namespace corvantis::app
