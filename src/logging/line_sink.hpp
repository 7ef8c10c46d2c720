#pragma once

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/line_formatter.hpp"

namespace corvantis::logging {

// A record that the logging says of itself, dated like the record `msg` it comes with.
inline spdlog::details::log_msg logging_note(const spdlog::details::log_msg& msg, std::string_view text) {
    return {msg.time, {}, "corvantis::logging", spdlog::level::err, text};
}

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

    // What the last line written made this sink say beside it (the file's count of lost records,
    // a roll-over that failed), for the destinations after it; each notice is given once.
    std::vector<std::string> notices() {
        const std::lock_guard lock(mutex_);
        return take_notices();
    }

protected:
    virtual void write_line(const spdlog::details::log_msg& msg, std::string_view line) = 0;
    virtual std::vector<std::string> take_notices() { return {}; }

    void sink_it_(const spdlog::details::log_msg& msg) final {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        write_line(msg, {line.data(), line.size()});
    }
    void flush_() final {}  // nothing is buffered: each line is written whole at once
};

}  // namespace corvantis::logging
