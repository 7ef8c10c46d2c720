/*
 * On Windows the wait ends at once with false, whatever the descriptor.
 */
#include "platform/files/readable_wait.hpp"

namespace corvantis::platform {

asio::awaitable<bool> readable(const asio::any_io_executor&, int) {
    co_return false;
}

}  // namespace corvantis::platform
