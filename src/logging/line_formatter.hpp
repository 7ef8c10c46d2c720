#pragma once

#include <spdlog/formatter.h>

namespace corvantis::logging {

// One log line: "2024-08-12T14:03:05.123456700+02:00 INFO corvantis::app - message\r\n".
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace corvantis::logging
