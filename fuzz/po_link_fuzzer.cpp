// The PO link's bytes as they come off a connection: cut into segments, each segment decoded.
// Checked beyond "no crash":
// - the segments do not depend on how the bytes arrive, and match a plain cut at every CR;
// - no segment over the cap is handed out: a longer one is reported as oversized instead;
// - a decoded message starts with the prefix of its kind;
// - a decoded alarm's fields, written back as a message, decode to the same alarm.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/segment_framer.hpp"
#include "check.hpp"
#include "service/po_message.hpp"

namespace {

using corvantis::app::SegmentFramer;
using corvantis::fuzz::require;
using namespace corvantis::service;

// What a framer handed out: each segment, or nullopt where one was oversized, then the tail.
struct Framing {
    std::vector<std::optional<std::string>> events;
    std::optional<std::string> tail;
    bool operator==(const Framing&) const = default;
};

void collect(std::vector<SegmentFramer::Event>& events, Framing& framing) {
    for (auto& event : events) {
        auto* segment = std::get_if<SegmentFramer::Segment>(&event);
        framing.events.push_back(segment ? std::optional(std::move(segment->bytes)) : std::nullopt);
    }
}

Framing frame(const std::vector<std::string_view>& pieces) {
    SegmentFramer framer;
    std::vector<SegmentFramer::Event> events;
    for (const auto piece : pieces) framer.push(piece, events);
    Framing framing;
    collect(events, framing);
    if (auto tail = framer.finish()) framing.tail = std::move(tail->bytes);
    return framing;
}

// `stream` in pieces whose lengths the stream's own bytes choose (1 to 64), so that pieces end
// anywhere: before, on and after a CR.
std::vector<std::string_view> uneven_pieces(std::string_view stream) {
    std::vector<std::string_view> pieces;
    while (!stream.empty()) {
        const std::size_t length = std::min<std::size_t>(stream.size(), 1 + static_cast<std::uint8_t>(stream[0]) % 64);
        pieces.push_back(stream.substr(0, length));
        stream.remove_prefix(length);
    }
    return pieces;
}

// The plain cut: every CR ends a segment; a piece over the cap is oversized, a tail over the
// cap is reported as oversized and not handed out.
Framing expected_framing(std::string_view stream) {
    Framing framing;
    for (std::size_t cr; (cr = stream.find('\r')) != std::string_view::npos; stream.remove_prefix(cr + 1)) {
        const std::string_view piece = stream.substr(0, cr);
        framing.events.push_back(piece.size() > SegmentFramer::max_segment ? std::nullopt
                                                                           : std::optional(std::string(piece)));
    }
    if (stream.size() > SegmentFramer::max_segment) {
        framing.events.push_back(std::nullopt);
    } else if (!stream.empty()) {
        framing.tail = std::string(stream);
    }
    return framing;
}

// expected_framing(run + stream) for a long `run` without CR, without copying the run twice.
Framing expected_after(std::string_view run, std::string_view stream) {
    const std::size_t cr = stream.find('\r');
    const std::string_view first = stream.substr(0, cr);
    const bool over = run.size() + first.size() > SegmentFramer::max_segment;
    std::string joined;
    if (!over) joined.append(run).append(first);
    if (cr == std::string_view::npos) {
        Framing framing;
        if (over) framing.events.push_back(std::nullopt);
        if (!over && !joined.empty()) framing.tail = std::move(joined);
        return framing;
    }
    Framing framing = expected_framing(stream.substr(cr + 1));
    framing.events.insert(framing.events.begin(), over ? std::nullopt : std::optional(std::move(joined)));
    return framing;
}

// UTF-8 back to one byte per character; nullopt for a character above U+00FF.
std::optional<std::string> to_latin1(std::string_view utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<std::uint8_t>(utf8[++i]) & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

char wire_letter(AlarmKind kind) {
    switch (kind) {
        case AlarmKind::Recover: return 'R';
        case AlarmKind::General: return 'A';
        case AlarmKind::Active: return 'T';
    }
    return '?';
}

void check_decoding(std::string_view segment) {
    const auto decoded = decode_message(segment);
    if (!decoded) {
        const bool alarm_like = segment.size() >= 7 && segment.starts_with("[ZEL RCVALARM");
        const bool watchdog_like = segment.size() >= 7 && segment.starts_with("[ZEL WD");
        switch (decoded.error()) {
            case MessageDecodeError::InvalidInput:
                require(!alarm_like && !watchdog_like, "only a segment of neither kind is invalid input");
                return;
            case MessageDecodeError::AlarmDecode: require(alarm_like, "an alarm error is an alarm segment"); return;
            case MessageDecodeError::WatchdogDecode:
                require(watchdog_like, "a watchdog error is a watchdog segment");
                return;
        }
    }
    const auto* alarm = std::get_if<Alarm>(&*decoded);
    if (!alarm) {
        require(segment.starts_with("[ZEL WD"), "a watchdog starts with [ZEL WD");
        return;
    }
    require(segment.starts_with("[ZEL RCVALARM"), "an alarm starts with [ZEL RCVALARM");
    const auto text = to_latin1(alarm->message);
    require(text.has_value(), "an alarm's text holds only U+0000..U+00FF");
    require(text->find(',') == std::string::npos, "an alarm's text holds no comma");
    const std::string written = "[ZEL RCVALARM," + std::to_string(alarm->location_id) + "," +
                                std::to_string(alarm->category_id) + "," + wire_letter(alarm->alarm_kind) + ",x," +
                                *text + "]";
    const auto again = decode_message(written);
    require(again && std::holds_alternative<Alarm>(*again) && std::get<Alarm>(*again) == *alarm,
            "an alarm written back decodes to the same alarm");
}

void check_cap(const Framing& framing) {
    for (const auto& segment : framing.events) {
        require(!segment || segment->size() <= SegmentFramer::max_segment, "no segment over the cap");
    }
    require(!framing.tail || framing.tail->size() <= SegmentFramer::max_segment, "no tail over the cap");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    const Framing framing = frame({stream});
    require(framing == expected_framing(stream), "the framer cuts at every CR and nowhere else");
    require(frame(uneven_pieces(stream)) == framing, "the framing does not depend on how the bytes arrive");
    check_cap(framing);

    // The same bytes after a long run without CR, so that small inputs reach the cap: the first
    // segment is over it when the input's first CR comes after its 8th byte.
    static const std::string long_run(SegmentFramer::max_segment - 8, 'x');
    const Framing after_long_run = frame({long_run, stream});
    require(after_long_run == expected_after(long_run, stream), "the cap is applied exactly");
    check_cap(after_long_run);

    for (const auto& segment : framing.events) {
        if (segment) check_decoding(*segment);
    }
    if (framing.tail) check_decoding(*framing.tail);
    return 0;
}
