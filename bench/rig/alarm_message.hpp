#pragma once

#include <string_view>

#include "restapi/alarm.hpp"

namespace corvantis::bench {

// The alarm that the benchmarks send: location 12, category 4, Active, and where it is posted.
inline constexpr std::string_view ALARM_MESSAGE = "[ZEL RCVALARM,12,4,T,x,Door open]";
inline constexpr std::string_view ALARM_TARGET = "/Categories/Alarm";

// The record that the service builds for ALARM_MESSAGE, by its own steps (decode, make the
// record), before trimming. The text comes from the message, not from the category.
restapi::ApiAlarm alarm_record();

}  // namespace corvantis::bench
