/*
 * Passes each record to the destinations in order while the base sink's mutex is held. Line sinks
 * receive a shared formatted line, other sinks the record. What a line sink has to say of itself
 * is passed on to the line sinks after it.
 */
#include "logging/fan_out_sink.hpp"

#include <algorithm>

namespace corvantis::logging {

void FanOutSink::add(const spdlog::sink_ptr& added) {
    const std::lock_guard lock(mutex_);
    // The cast is made once, here; the raw pointer stays valid because the entry also holds the
    // shared pointer.
    destinations_.push_back({added, dynamic_cast<LineSink*>(added.get())});
}

void FanOutSink::remove(const spdlog::sink_ptr& removed) {
    const std::lock_guard lock(mutex_);
    std::erase_if(destinations_, [&](const Destination& d) { return d.sink == removed; });
}

void FanOutSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;  // a usual line fits in the buffer itself
    std::vector<std::string> notices;
    std::vector<std::string> notice_lines;  // formatted once, as they are first needed
    for (const auto& destination : destinations_) {
        if (!destination.sink->should_log(msg.level)) continue;
        if (destination.lines == nullptr) {
            destination.sink->log(msg);
            continue;
        }
        // A formatted line is never empty, as it ends in "\r\n", so size 0 means not formatted
        // yet.
        if (line.size() == 0) line_formatter_.format(msg, line);
        // A destination's notices go to those after it ahead of the record.
        for (std::size_t i = 0; i < notices.size(); ++i) {
            const auto note = logging_note(msg, notices[i]);
            // notice_lines fills in step with notices: the first line sink to need notice i
            // formats it, later ones reuse the text.
            if (i == notice_lines.size()) {
                spdlog::memory_buf_t formatted;
                line_formatter_.format(note, formatted);
                notice_lines.emplace_back(formatted.data(), formatted.size());
            }
            destination.lines->log_line(note, notice_lines[i]);
        }
        destination.lines->log_line(msg, {line.data(), line.size()});
        // Asked after log_line, since the notices tell of the line just written.
        if (notices.empty()) notices = destination.lines->notices();
    }
}

void FanOutSink::flush_() {
    for (const auto& destination : destinations_) destination.sink->flush();
}

}  // namespace corvantis::logging
