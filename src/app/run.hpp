#pragma once

#include <asio/awaitable.hpp>
#include <functional>

#include "support/error.hpp"

namespace corvantis::app {

// Reads the settings, builds the shared objects, binds the PO server and runs the accept loop
// beside the definitions watcher until the watcher ends. `on_listening` runs once the listener
// accepts connections.
asio::awaitable<Result<void>> run(std::function<void()> on_listening);

}  // namespace corvantis::app
