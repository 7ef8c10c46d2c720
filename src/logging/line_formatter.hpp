#pragma once

#include <spdlog/formatter.h>

#include <ctime>

namespace corvantis::logging {

// One log line: "2024-08-12T14:03:05.123456700+02:00 INFO corvantis::app - message\r\n".
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    void append_time(spdlog::log_clock::time_point time, spdlog::memory_buf_t& dest);

    // The calendar part and the offset of the last second seen: the records of one second share
    // them, so the zone is looked up once a second.
    std::time_t second_ = -1;
    fmt::basic_memory_buffer<char, 32> date_time_;  // "2024-08-12T14:03:05"
    fmt::basic_memory_buffer<char, 8> offset_;      // "+02:00"
};

}  // namespace corvantis::logging
