#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string_view>

#include "support/error.hpp"

namespace corvantis::app {

// Reads the settings, builds the shared objects, binds the PO server and runs the accept loop
// beside the definitions watcher until the watcher ends, which only a failed watch does. Every end
// is logged with its reason. `on_ready` runs once the listener accepts connections and the
// definitions file is watched; `report_status` gets the service's status line when it changes.
asio::awaitable<Result<void>> run(std::function<void()> on_ready, std::function<void(std::string_view)> report_status);

}  // namespace corvantis::app
