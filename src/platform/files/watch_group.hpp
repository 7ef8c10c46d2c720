#pragma once

namespace corvantis::platform {

// Several watch descriptors behind one that stays the same, so that an event loop can wait on
// all of them with one wait, also on those added later. A descriptor leaves the group when it is
// closed. Where there are no watch descriptors (Windows), the group is empty and has none.
class WatchGroup {
public:
    WatchGroup();
    ~WatchGroup();
    WatchGroup(const WatchGroup&) = delete;
    WatchGroup& operator=(const WatchGroup&) = delete;

    // Readable while one of the group's descriptors is; -1 when there is no group.
    int descriptor() const { return group_; }

    // False when the descriptor cannot join: waiting on the group would then miss its events.
    bool add(int descriptor);

private:
    int group_ = -1;
};

}  // namespace corvantis::platform
