/*
 * Carries the unfinished segment, or the fact that one is being dropped, from one push to the
 * next, so chunk borders do not matter.
 */
#include "app/segment_framer.hpp"

#include <utility>

namespace corvantis::app {

void SegmentFramer::push(std::string_view bytes, std::vector<Event>& events) {
    while (!bytes.empty()) {
        const auto cr = bytes.find('\r');
        const std::string_view piece = bytes.substr(0, cr);
        if (!discarding_) {
            // Checked before appending: 65536 bytes still pass, 65537 do not.
            if (pending_.size() + piece.size() > max_segment) {
                pending_.clear();
                discarding_ = true;
                events.emplace_back(Oversized{});
            } else {
                pending_.append(piece);
            }
        }
        if (cr == std::string_view::npos) return;
        // Two carriage returns in a row give an empty segment, while `finish` reports no empty
        // tail.
        if (!discarding_) events.emplace_back(Segment{std::exchange(pending_, {})});
        discarding_ = false;
        bytes.remove_prefix(cr + 1);
    }
}

std::optional<SegmentFramer::Segment> SegmentFramer::finish() {
    if (discarding_ || pending_.empty()) return std::nullopt;
    return Segment{std::exchange(pending_, {})};
}

}  // namespace corvantis::app
