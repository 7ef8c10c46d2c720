#include "logging/line_formatter.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/local_time.hpp"

namespace corvantis::logging {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARN";
        default: return "ERROR";
    }
}

// RFC 3339 in local time with the fewest of 0, 3, 6 or 9 fraction digits.
void format_time(spdlog::log_clock::time_point time, spdlog::memory_buf_t& dest) {
    const auto since_epoch = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
    const std::time_t t = seconds.count();
    const auto [local, utc_offset] = platform::local_time(t);

    fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900,
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (nanos % 1'000'000 == 0) {
        if (nanos != 0) fmt::format_to(std::back_inserter(dest), ".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        fmt::format_to(std::back_inserter(dest), ".{:06}", nanos / 1'000);
    } else {
        fmt::format_to(std::back_inserter(dest), ".{:09}", nanos);
    }
    const long offset_minutes = utc_offset / 60;
    const long magnitude = std::labs(offset_minutes);
    fmt::format_to(std::back_inserter(dest), "{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                   magnitude % 60);
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    format_time(msg.time, dest);
    fmt::format_to(std::back_inserter(dest), " {} {} - ", level_name(msg.level), msg.logger_name);
    dest.append(msg.payload.begin(), msg.payload.end());
    dest.push_back('\r');
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
    return std::make_unique<LineFormatter>();
}

}  // namespace corvantis::logging
