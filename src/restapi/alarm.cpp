/*
 * Bounds, cleans and serialises alarms. trimmed() works on its own copy and leaves the flag,
 * category_topic and location_custom_id as they are. to_json() applies no limits itself, so an
 * alarm has to pass through trimmed() first for them to hold.
 */
#include "restapi/alarm.hpp"

#include "restapi/json_writer.hpp"
#include "support/utf8.hpp"

namespace corvantis::restapi {
namespace {

constexpr std::size_t message_limit = 100;
constexpr std::size_t unique_id_limit = 120;
constexpr std::size_t name_limit = 40;

// Valid UTF-8 of at most `limit` bytes, never cut inside a character.
void trim_to(std::string& text, std::size_t limit) {
    // Repair comes before the cut, so the limit holds for the repaired text, whatever its length.
    text = utf8::valid(text);
    text.resize(utf8::cut(text, limit));
}

bool stays_in_unique_id(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '{' || c == '}';
}

// "Hall 3.é" -> "Hall_3__": one "_" per character that is not allowed, whatever its length.
std::string clean_unique_id(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    std::size_t pos = 0;
    while (pos < id.size()) {
        const std::size_t length = utf8::char_length(id, pos);
        // The length test comes first, so a two-byte "é" gives one "_" without its bytes being
        // looked at.
        out += length == 1 && stays_in_unique_id(id[pos]) ? id[pos] : '_';
        // A length of 0 still moves on by one byte; otherwise the loop would not end.
        pos += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace

void describe(diag::Writer& w, const ApiAlarm& alarm) {
    w.record("ApiAlarm")
        .field("alarm_value", alarm.alarm_value)
        .field("category_topic", alarm.category_topic)
        .field("location_custom_id", alarm.location_custom_id)
        .field("message", alarm.message)
        .field("name", alarm.name)
        .field("unique_id", alarm.unique_id);
}

ApiAlarm trimmed(ApiAlarm alarm) {
    trim_to(alarm.message, message_limit);
    trim_to(alarm.unique_id, unique_id_limit);
    trim_to(alarm.name, name_limit);
    // Cleaning never lengthens the id, so the limit still holds: 120 bytes of two-byte characters
    // become 60 underscores. Different ids can become equal: "A.1" and "A 1" both give "A_1".
    alarm.unique_id = clean_unique_id(alarm.unique_id);
    return alarm;
}

std::string to_json(const ApiAlarm& alarm) {
    return to_compact_json({{"alarm_value", alarm.alarm_value},
                            {"category_topic", alarm.category_topic},
                            {"location_custom_id", alarm.location_custom_id},
                            {"message", alarm.message},
                            {"name", alarm.name},
                            {"unique_id", alarm.unique_id}});
}

}  // namespace corvantis::restapi
