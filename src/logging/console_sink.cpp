/*
 * Writes log lines to a descriptor and queues what it does not take. Each record first pushes out
 * the backlog, then the count of dropped lines, then itself. Only drain waits for the output. The
 * counters and the backlog are guarded by the mutex of the base sink, which drain and the logging
 * calls hold.
 */
#include "logging/console_sink.hpp"

#include <fmt/format.h>

#include "logging/journal_priority.hpp"

namespace corvantis::logging {

ConsoleSink::ConsoleSink(int descriptor, std::size_t bound)
    : output_(descriptor), bound_(bound), journal_(platform::is_journal_stream(descriptor)) {}

void ConsoleSink::write_line(const spdlog::details::log_msg& msg, std::string_view line) {
    write_backlog();
    // The oldest line does not count towards the bound, and with nothing waiting a line of any
    // length is accepted. With a bound of 100 and 80 bytes behind the oldest line, one of 20 is
    // queued and one of 30 is dropped.
    if (!backlog_.empty() && behind_head_ + line.size() > bound_) {
        ++dropped_;
        return;
    }
    send_dropped_count(msg);
    send_record(msg.level, line);
}

void ConsoleSink::send_dropped_count(const spdlog::details::log_msg& msg) {
    if (dropped_ == 0) return;
    // The record built from this text only views it, so the string has to live until it is
    // formatted.
    const std::string text = fmt::format("Standard output was blocked: {} log lines dropped", dropped_);
    spdlog::memory_buf_t note;
    const auto record = logging_note(msg, text);
    formatter_->format(record, note);
    send_record(record.level, {note.data(), note.size()});
    dropped_ = 0;
}

void ConsoleSink::send_record(spdlog::level::level_enum level, std::string_view line) {
    if (!journal_) {
        send(line);
        return;
    }
    std::string prioritised(journal_priority(level));
    prioritised += line;
    send(prioritised);
}

void ConsoleSink::drain(std::chrono::milliseconds patience) {
    const std::lock_guard lock(mutex_);
    // Fixed once, so both calls of write_all share the same patience.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const auto write_all = [&] {
        while (!write_backlog()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !output_.wait_writable(left)) return false;
        }
        return true;
    };
    if (!write_all() || dropped_ == 0) return;
    // The last lines may have been the dropped ones: no later record would tell of them.
    send_dropped_count(spdlog::details::log_msg{"corvantis::logging", spdlog::level::err, ""});
    write_all();
}

// True once nothing waits any more.
bool ConsoleSink::write_backlog() {
    while (!backlog_.empty()) {
        const std::string_view head = std::string_view(backlog_.front()).substr(head_written_);
        const std::size_t written = output_.write_some(head);
        head_written_ += written;
        // A partial write means the output is full for now; head_written_ remembers where to go
        // on.
        if (written < head.size()) return false;
        backlog_.pop_front();
        head_written_ = 0;
        // The next line becomes the oldest and stops counting as behind it. With lines of 10, 20
        // and 30 bytes, behind_head_ falls from 50 to 30 when the first is done.
        if (!backlog_.empty()) behind_head_ -= backlog_.front().size();
    }
    return true;
}

// Straight to the output when nothing waits, else behind the backlog (which could not be written
// just now).
void ConsoleSink::send(std::string_view line) {
    if (!backlog_.empty()) {
        backlog_.emplace_back(line);
        behind_head_ += line.size();
        return;
    }
    const std::size_t written = output_.write_some(line);
    if (written == line.size()) return;
    // Only the rest is stored, so head_written_ starts at 0; as the oldest line it adds nothing to
    // behind_head_.
    backlog_.emplace_back(line.substr(written));
    head_written_ = 0;
}

}  // namespace corvantis::logging
