/*
 * Feeds hand-built inotify buffers to split_events and compares the events that come out. record()
 * lays out the bytes of one event, and the cases join such records or cut them short, so no real
 * watch or file is needed.
 */
#include "platform/files/posix/inotify_events.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <string>

namespace corvantis::platform {
namespace {

// One record as the kernel writes it: the name padded with zero bytes to `padded_length`.
std::string record(int wd, std::uint32_t mask, const std::string& name, std::uint32_t padded_length) {
    inotify_event event{};
    event.wd = wd;
    event.mask = mask;
    event.len = padded_length;
    // The string starts out all zeros, so whatever the name doesn't fill is already padding. The
    // name must not be longer than padded_length, or the second memcpy would write past the end.
    std::string bytes(sizeof event + padded_length, '\0');
    std::memcpy(bytes.data(), &event, sizeof event);
    std::memcpy(bytes.data() + sizeof event, name.data(), name.size());
    return bytes;
}

TEST(SplitEvents, TakesEachRecordWithItsNameUpToThePadding) {
    // Ten characters in a field of 16 leave six zero bytes, which must not show up in the name.
    const std::string one = record(1, IN_CLOSE_WRITE, "zeldef.xml", 16);
    const std::string folder_itself = record(2, IN_DELETE_SELF, "", 0);
    const std::string exactly_full = record(3, IN_MOVED_TO, "abcdefgh", 8);  // no zero byte left
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<InotifyEvent> events;
    };
    // An incomplete last record is dropped and those before it are kept. Five bytes are less than
    // a header; in the last case only one padding byte is missing, yet the event is still not
    // reported.
    const std::vector<Case> cases = {
        {"none", "", {}},
        {"three in a row",
         one + folder_itself + exactly_full,
         {{1, IN_CLOSE_WRITE, "zeldef.xml"}, {2, IN_DELETE_SELF, ""}, {3, IN_MOVED_TO, "abcdefgh"}}},
        {"a head cut short", one + folder_itself.substr(0, 5), {{1, IN_CLOSE_WRITE, "zeldef.xml"}}},
        {"a name cut short", folder_itself + one.substr(0, one.size() - 1), {{2, IN_DELETE_SELF, ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_events(std::span(c.bytes.data(), c.bytes.size())), c.events) << c.name;
    }
}

}  // namespace
}  // namespace corvantis::platform
