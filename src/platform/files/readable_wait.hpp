#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace corvantis::platform {

// Waits on the event loop until `descriptor` (a watch, owned elsewhere and left open) has
// something to read; false once the wait is cancelled or cannot be made. Windows has no such
// descriptors: there it is false at once.
asio::awaitable<bool> readable(const asio::any_io_executor& executor, int descriptor);

}  // namespace corvantis::platform
