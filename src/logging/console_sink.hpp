#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "logging/line_sink.hpp"
#include "platform/process/console_output.hpp"

namespace corvantis::logging {

// The standard output copy of the log. It never waits: what the output cannot take at once waits
// in a backlog, which every later record first writes out for as long as the output takes it, so
// a reader that keeps up gets every line, also behind one of many megabytes. When the lines
// waiting behind the one being written would pass `bound` bytes, a record is dropped and
// counted, and once there is room again the count comes first:
//   "... ERROR corvantis::logging - Standard output was blocked: 115 log lines dropped"
// Lines always stay whole. On the journal's stream each line begins with its priority ("<3>" for
// an error), which the journal takes off and keeps.
class ConsoleSink final : public LineSink {
public:
    static constexpr std::size_t default_bound = 1 << 20;

    explicit ConsoleSink(int descriptor, std::size_t bound = default_bound);

    // Writes the backlog, and then the count of lines dropped since the last one written, waiting
    // for the output at most `patience` in all: the last lines of a process that ends.
    void drain(std::chrono::milliseconds patience);

protected:
    void write_line(const spdlog::details::log_msg& msg, std::string_view line) override;

private:
    bool write_backlog();
    void send_dropped_count(const spdlog::details::log_msg& msg);
    void send_record(spdlog::level::level_enum level, std::string_view line);
    void send(std::string_view line);

    platform::ConsoleOutput output_;
    std::size_t bound_;
    std::deque<std::string> backlog_;  // lines the output has not taken yet, oldest first
    std::size_t head_written_ = 0;     // how much of the oldest one it has taken
    std::size_t behind_head_ = 0;      // bytes of the lines behind the oldest one
    std::uint64_t dropped_ = 0;
    bool journal_;  // lines carry the journal's "<N>" priority, for `journalctl -p err`
};

}  // namespace corvantis::logging
