#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvantis::app {

// Cuts a byte stream into segments at every carriage return, removing the carriage return and
// nothing else. A segment longer than `max_segment` is reported once as oversized and its bytes
// are dropped up to the next carriage return, so a peer cannot make the buffer grow without end.
class SegmentFramer {
public:
    static constexpr std::size_t max_segment = 65536;

    struct Segment {
        std::string bytes;
    };
    struct Oversized {};
    using Event = std::variant<Segment, Oversized>;

    // Appends the events completed by `bytes` to `events`, in stream order.
    void push(std::string_view bytes, std::vector<Event>& events);

    // The unterminated tail at the end of the stream, if any bytes of it are kept.
    std::optional<Segment> finish();

private:
    std::string pending_;
    bool discarding_ = false;
};

}  // namespace corvantis::app
