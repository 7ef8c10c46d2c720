/*
 * Decodes a segment into an alarm or a watchdog message. decode_message picks the decoder by
 * prefix, and each decoder reads its fields from left to right with a FieldReader, so the order of
 * the next() calls is the message layout. A missing or malformed field ends in an error value,
 * which message_text puts into words.
 */
#include "service/po_message.hpp"

#include <optional>

#include "support/parse_u32.hpp"
#include "support/utf8.hpp"

namespace corvantis::service {
namespace {

// The length of "[ZEL WD", the shorter of the two prefixes.
constexpr std::size_t SHORTEST_MESSAGE = 7;
constexpr std::string_view WATCHDOG_PREFIX = "[ZEL WD";
constexpr std::string_view ALARM_PREFIX = "[ZEL RCVALARM";

// Hands out the fields of a text split at every `separator`, one per call; empty fields count.
class FieldReader {
public:
    FieldReader(std::string_view text, char separator) : rest_(text), separator_(separator) {}

    // "a,,b" gives "a", "", "b" and then nullopt on each further call; "a," gives "a" and "".
    std::optional<std::string_view> next() {
        if (!rest_) return std::nullopt;
        const std::size_t end = rest_->find(separator_);
        const std::string_view field = rest_->substr(0, end);
        // npos needs its own case: npos + 1 wraps to 0, and the reader would start over for ever.
        rest_ = end == std::string_view::npos ? std::nullopt : std::optional(rest_->substr(end + 1));
        return field;
    }

private:
    // nullopt means used up, while an empty text still has one empty field to give.
    std::optional<std::string_view> rest_;
    char separator_;
};

// The first character alone decides, so "T]" is Active too. Note that 'A' stands for General and
// 'T' for Active.
std::optional<AlarmKind> kind_of(std::string_view field) {
    if (field.empty()) return std::nullopt;
    switch (field.front()) {
        case 'R': return AlarmKind::Recover;
        case 'A': return AlarmKind::General;
        case 'T': return AlarmKind::Active;
        default: return std::nullopt;
    }
}

// "[ZEL WD <minutes>", then any further words, ignored
std::expected<PoMessage, MessageDecodeError> decode_watchdog(std::string_view segment) {
    FieldReader tokens(segment, ' ');
    // Skips "[ZEL" and "WD"; the third word is the interval, and a bare "[ZEL WD" fails for want
    // of it.
    tokens.next();
    tokens.next();
    const auto interval = tokens.next();
    if (!interval || !parse_u32(*interval)) {
        return std::unexpected(MessageDecodeError::WatchdogDecode);
    }
    return Watchdog{};
}

// "[ZEL RCVALARM,<location>,<category>,<kind>,<ignored>,<text, commas dropped>]"
std::expected<PoMessage, MessageDecodeError> decode_alarm(std::string_view segment) {
    constexpr auto failed = std::unexpected(MessageDecodeError::AlarmDecode);
    FieldReader fields(segment, ',');
    fields.next();
    const auto location_field = fields.next();
    const auto category_field = fields.next();
    const auto kind_field = fields.next();
    // One test after three reads is enough, as a used-up reader keeps returning nullopt.
    if (!location_field || !category_field || !kind_field) return failed;
    const auto location_id = parse_u32(*location_field);
    const auto category_id = parse_u32(*category_field);
    const auto kind = kind_of(*kind_field);
    if (!location_id || !category_id || !kind) return failed;

    // The ignored field and the text may be absent: "[ZEL RCVALARM,12,3,T]" is an alarm with an
    // empty message.
    fields.next();
    // Later commas split the text, and the pieces are joined without them: "Fire,room 2]" becomes
    // "Fireroom 2]", then loses its bracket.
    std::string text;
    while (const auto field = fields.next()) text += *field;
    if (text.ends_with(']')) text.pop_back();

    // A byte above 0x7F is one character in ISO-8859-1 but two bytes in UTF-8: 0xE9 becomes 0xC3
    // 0xA9.
    return Alarm{*location_id, *category_id, *kind, utf8::from_latin1(text)};
}

}  // namespace

void describe(diag::Writer& w, AlarmKind kind) {
    switch (kind) {
        case AlarmKind::Recover: w.raw("Recover"); return;
        case AlarmKind::General: w.raw("General"); return;
        case AlarmKind::Active: w.raw("Active"); return;
    }
}

void describe(diag::Writer& w, const Alarm& alarm) {
    w.record("Alarm")
        .field("location_id", alarm.location_id)
        .field("category_id", alarm.category_id)
        .field("alarm_kind", alarm.alarm_kind)
        .field("message", alarm.message);
}

std::string_view message_text(MessageDecodeError error) {
    switch (error) {
        case MessageDecodeError::AlarmDecode: return "Failed to decode alarm: AlarmDecodeError";
        case MessageDecodeError::WatchdogDecode: return "Failed to decode watchdog: WatchdogDecodeError";
        case MessageDecodeError::InvalidInput: return "Received invalid input";
    }
    return "Received invalid input";
}

std::expected<PoMessage, MessageDecodeError> decode_message(std::string_view segment) {
    if (segment.size() < SHORTEST_MESSAGE) return std::unexpected(MessageDecodeError::InvalidInput);
    if (segment.starts_with(WATCHDOG_PREFIX)) return decode_watchdog(segment);
    if (segment.starts_with(ALARM_PREFIX)) return decode_alarm(segment);
    return std::unexpected(MessageDecodeError::InvalidInput);
}

}  // namespace corvantis::service
