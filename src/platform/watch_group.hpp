#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace corvantis::platform {

// Several watch descriptors behind one that stays the same, so that an event loop can wait on
// all of them with one wait, also on those added later. A descriptor leaves the group when it is
// closed. Where there are no watch descriptors (Windows), the group is empty and never readable.
class WatchGroup {
public:
    WatchGroup();
    ~WatchGroup();
    WatchGroup(const WatchGroup&) = delete;
    WatchGroup& operator=(const WatchGroup&) = delete;

    // Whether one wait can cover the group's descriptors.
    bool usable() const { return group_ >= 0; }

    // False when the descriptor cannot join: waiting on the group would then miss its events.
    bool add(int descriptor);

    // Waits on the event loop until a descriptor of the group has something to read; false once
    // the wait is cancelled or cannot be made.
    asio::awaitable<bool> readable(const asio::any_io_executor& executor) const;

private:
    int group_ = -1;
};

}  // namespace corvantis::platform
