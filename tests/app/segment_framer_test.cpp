#include "app/segment_framer.hpp"

#include <gtest/gtest.h>

namespace corvantis::app {
namespace {

// Feeds `packets` and renders the events: segments as their bytes, an oversized one as "<oversized>",
// and the tail at the end of the stream as "<tail:...>".
std::vector<std::string> frame(const std::vector<std::string>& packets) {
    SegmentFramer framer;
    std::vector<SegmentFramer::Event> events;
    for (const auto& packet : packets) framer.push(packet, events);
    std::vector<std::string> out;
    for (const auto& event : events) {
        if (const auto* segment = std::get_if<SegmentFramer::Segment>(&event)) {
            out.push_back(segment->bytes);
        } else {
            out.push_back("<oversized>");
        }
    }
    if (auto tail = framer.finish()) out.push_back("<tail:" + tail->bytes + ">");
    return out;
}

TEST(SegmentFramer, CutsAtEveryCarriageReturnAndKeepsEverythingElse) {
    const std::string nul("a\0b", 3);
    const struct {
        const char* name;
        std::vector<std::string> packets;
        std::vector<std::string> expected;
    } cases[] = {
        {"several in one packet", {"one\rtwo\rthree\r"}, {"one", "two", "three"}},
        {"split over packets", {"[ZEL", " WD", " 5\r"}, {"[ZEL WD 5"}},
        {"empty segments", {"\r\r"}, {"", ""}},
        {"line feed starts the next segment", {"a\r\nb\r"}, {"a", "\nb"}},
        {"blanks, tabs and NUL stay", {" x\t\r" + nul + "\r"}, {" x\t", nul}},
        {"tail at end of stream", {"done\rpartial"}, {"done", "<tail:partial>"}},
        {"nothing pending at end", {"done\r"}, {"done"}},
    };
    for (const auto& c : cases) EXPECT_EQ(frame(c.packets), c.expected) << c.name;
}

TEST(SegmentFramer, OversizedSegmentIsReportedOnceAndDroppedToTheNextCarriageReturn) {
    const std::string limit(SegmentFramer::max_segment, 'x');
    EXPECT_EQ(frame({limit + "\r"}), std::vector<std::string>{limit});
    EXPECT_EQ(frame({limit, "y", std::string(200000, 'z'), "\rnext\r"}),
              (std::vector<std::string>{"<oversized>", "next"}));
    // Dropped bytes at the end of the stream give no tail.
    EXPECT_EQ(frame({limit + "yy"}), std::vector<std::string>{"<oversized>"});
}

}  // namespace
}  // namespace corvantis::app
