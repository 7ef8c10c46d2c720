/*
 * Keeps the group empty: group_ stays -1, and add() and readable() answer false without waiting.
 */
#include "platform/watch_group.hpp"

namespace corvantis::platform {

WatchGroup::WatchGroup() = default;

WatchGroup::~WatchGroup() = default;

bool WatchGroup::add(int) {
    return false;
}

asio::awaitable<bool> WatchGroup::readable(const asio::any_io_executor&) const {
    co_return false;
}

}  // namespace corvantis::platform
