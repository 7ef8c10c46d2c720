/*
 * Appends one log line to the caller's buffer: time, level, logger name, message and line end. The
 * date, the time of day and the zone offset are kept between calls and rebuilt when the second
 * changes. Because of that state, calls on one formatter must not overlap; the sinks make them
 * under their lock.
 */
#include "logging/line_formatter.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "platform/process/local_time.hpp"

namespace corvantis::logging {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARN";
        // Critical ends up here together with err.
        default: return "ERROR";
    }
}

void append(spdlog::memory_buf_t& dest, std::string_view text) {
    dest.append(text.data(), text.data() + text.size());
}

// `digits` decimal digits of `value`, leading zeros included.
void append_digits(spdlog::memory_buf_t& dest, long value, int digits) {
    // Room for nine digits, the longest fraction append_time asks for.
    char text[9];
    // Filled from the right, so missing places become zeros: value 45 with 3 digits gives "045".
    for (int i = digits - 1; i >= 0; --i, value /= 10) text[i] = static_cast<char>('0' + value % 10);
    dest.append(text, text + digits);
}

}  // namespace

// RFC 3339 in local time with the fewest of 0, 3, 6 or 9 fraction digits.
void LineFormatter::append_time(spdlog::log_clock::time_point time, spdlog::memory_buf_t& dest) {
    const auto since_epoch = time.time_since_epoch();
    // Rounds down rather than towards zero, so the fraction is never negative: 0.25 s before the
    // epoch becomes second -1 plus 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const long nanos =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    const std::time_t second = seconds.count();
    if (second != second_) {
        const auto [local, utc_offset] = platform::local_time(second);
        date_time_.clear();
        fmt::format_to(std::back_inserter(date_time_), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        const long offset_minutes = utc_offset / 60;
        // The sign is written separately, since division would carry it into both hours and
        // minutes. An offset of -12600 s is -210 minutes and gives "-03:30".
        const long magnitude = std::labs(offset_minutes);
        offset_.clear();
        fmt::format_to(std::back_inserter(offset_), "{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                       magnitude % 60);
        second_ = second;
    }
    dest.append(date_time_.begin(), date_time_.end());
    if (nanos != 0) {
        // Takes the shortest form that loses nothing: 120,000,000 ns divides by a million and
        // gives ".120", 123,456,000 gives ".123456", and 123,456,700 needs all nine digits.
        const int digits = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
        const long unit = digits == 3 ? 1'000'000 : digits == 6 ? 1'000 : 1;
        dest.push_back('.');
        append_digits(dest, nanos / unit, digits);
    }
    dest.append(offset_.begin(), offset_.end());
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    append_time(msg.time, dest);
    dest.push_back(' ');
    append(dest, level_name(msg.level));
    dest.push_back(' ');
    dest.append(msg.logger_name.begin(), msg.logger_name.end());
    append(dest, " - ");
    dest.append(msg.payload.begin(), msg.payload.end());
    append(dest, "\r\n");
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
    // The clone starts with an empty cache of its own, so two sinks never share that state.
    return std::make_unique<LineFormatter>();
}

}  // namespace corvantis::logging
