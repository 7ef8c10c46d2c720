#pragma once

// The PO server's messages: a segment is the bytes between two carriage returns, e.g.
//   [ZEL RCVALARM,12,3,T,x,Fire]   an alarm (location 12, category 3, Active, text "Fire")
//   [ZEL WD 5]                      no: the bracket makes the interval malformed
//   [ZEL WD 5                       a watchdog with a 5-minute interval

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "support/diagnostic.hpp"

namespace corvantis::service {

enum class AlarmKind : std::uint8_t { Recover, General, Active };

struct Alarm {
    std::uint32_t location_id = 0;
    std::uint32_t category_id = 0;
    AlarmKind alarm_kind = AlarmKind::General;
    std::string message;  // UTF-8; every character U+0000..U+00FF (bytes decoded as ISO-8859-1)
    bool operator==(const Alarm&) const = default;
};

void describe(diag::Writer& w, AlarmKind kind);
void describe(diag::Writer& w, const Alarm& alarm);

// The interval of a watchdog message must be well formed, but its value is not kept.
struct Watchdog {
    bool operator==(const Watchdog&) const = default;
};

using PoMessage = std::variant<Alarm, Watchdog>;

enum class MessageDecodeError { AlarmDecode, WatchdogDecode, InvalidInput };

std::string_view message_text(MessageDecodeError error);

// Decodes one segment as received (no trimming); it never fails on any bytes.
std::expected<PoMessage, MessageDecodeError> decode_message(std::string_view segment);

inline constexpr std::string_view OK_REPLY = "OK\r";
inline constexpr std::string_view ERROR_REPLY = "ERROR\r";

}  // namespace corvantis::service
