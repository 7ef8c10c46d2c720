#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvantis::platform {

// One event as inotify gives it; `name` points into the bytes read, empty for an event of the
// watched folder itself.
struct InotifyEvent {
    int wd = -1;
    std::uint32_t mask = 0;
    std::string_view name;
    bool operator==(const InotifyEvent&) const = default;
};

// The events in what one read of an inotify instance brought, in order. A record cut short at
// the end is left out.
std::vector<InotifyEvent> split_events(std::span<const char> bytes);

}  // namespace corvantis::platform
