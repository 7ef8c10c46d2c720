#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/console_output.hpp"

namespace corvantis::logging {

// The standard output copy of the log. It never waits: a line the output cannot take at once is
// dropped and counted, and once the output takes lines again the count comes first:
//   "... ERROR corvantis::logging - Standard output was blocked: 115 log lines dropped"
// A line the output took only in part is finished before anything else, so lines stay whole.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit ConsoleSink(int descriptor);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    bool finish_pending();
    bool report_dropped(const spdlog::details::log_msg& msg);
    bool write_line(std::string_view line);

    platform::ConsoleOutput output_;
    std::string pending_;  // the rest of a line the output took only in part
    std::uint64_t dropped_ = 0;
};

}  // namespace corvantis::logging
