#include "logging/fan_out_sink.hpp"

#include <algorithm>

namespace corvantis::logging {

void FanOutSink::add(const spdlog::sink_ptr& added) {
    const std::lock_guard lock(mutex_);
    destinations_.push_back({added, dynamic_cast<LineSink*>(added.get())});
}

void FanOutSink::remove(const spdlog::sink_ptr& removed) {
    const std::lock_guard lock(mutex_);
    std::erase_if(destinations_, [&](const Destination& d) { return d.sink == removed; });
}

void FanOutSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;  // a usual line fits in the buffer itself
    std::optional<std::string> notice;
    spdlog::memory_buf_t notice_line;
    for (const auto& destination : destinations_) {
        if (!destination.sink->should_log(msg.level)) continue;
        if (destination.lines == nullptr) {
            destination.sink->log(msg);
            continue;
        }
        if (line.size() == 0) line_formatter_.format(msg, line);
        // A destination's notice goes to those after it ahead of the record, as it went into its own.
        if (notice) {
            const auto note = logging_note(msg, *notice);
            if (notice_line.size() == 0) line_formatter_.format(note, notice_line);
            destination.lines->log_line(note, {notice_line.data(), notice_line.size()});
        }
        destination.lines->log_line(msg, {line.data(), line.size()});
        if (!notice) notice = destination.lines->notice();
    }
}

void FanOutSink::flush_() {
    for (const auto& destination : destinations_) destination.sink->flush();
}

}  // namespace corvantis::logging
