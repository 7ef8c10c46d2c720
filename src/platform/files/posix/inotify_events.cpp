/*
 * Splits what one inotify read returned into events by walking its variable-length records, a
 * fixed header and then `len` bytes of name.
 */
#include "platform/files/posix/inotify_events.hpp"

#include <sys/inotify.h>

#include <cstring>

namespace corvantis::platform {

std::vector<InotifyEvent> split_events(std::span<const char> bytes) {
    std::vector<InotifyEvent> events;
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= bytes.size()) {
        inotify_event event{};
        // Copied out, since the span promises no alignment for the header.
        std::memcpy(&event, bytes.data() + offset, sizeof event);
        const std::size_t name_at = offset + sizeof(inotify_event);
        offset = name_at + event.len;
        // The header fitted but its name did not.
        if (offset > bytes.size()) break;
        // The name is padded with zero bytes to the record's length.
        const char* name = bytes.data() + name_at;
        events.push_back({event.wd, event.mask, std::string_view(name, strnlen(name, event.len))});
    }
    return events;
}

}  // namespace corvantis::platform
