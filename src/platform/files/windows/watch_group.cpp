/*
 * On Windows the group keeps no descriptor and refuses each one added.
 */
#include "platform/files/watch_group.hpp"

namespace corvantis::platform {

WatchGroup::WatchGroup() = default;

WatchGroup::~WatchGroup() = default;

bool WatchGroup::add(int) {
    return false;
}

}  // namespace corvantis::platform
