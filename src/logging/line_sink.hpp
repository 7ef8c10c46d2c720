#pragma once

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string_view>

#include "logging/line_formatter.hpp"

namespace corvantis::logging {

// A destination of whole log lines. Used alone it formats each record itself (with
// LineFormatter unless told otherwise); behind the fan-out it takes the line the fan-out
// formatted once for every destination.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    LineSink() { formatter_ = std::make_unique<LineFormatter>(); }

    // Writes `line`, the record `msg` as LineFormatter formats it.
    void log_line(const spdlog::details::log_msg& msg, std::string_view line) {
        const std::lock_guard lock(mutex_);
        write_line(msg, line);
    }

protected:
    virtual void write_line(const spdlog::details::log_msg& msg, std::string_view line) = 0;

    void sink_it_(const spdlog::details::log_msg& msg) final {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        write_line(msg, {line.data(), line.size()});
    }
    void flush_() final {}  // nothing is buffered: each line is written whole at once
};

}  // namespace corvantis::logging
