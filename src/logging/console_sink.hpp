#pragma once

#include <cstdint>
#include <string>

#include "logging/line_sink.hpp"
#include "platform/console_output.hpp"

namespace corvantis::logging {

// The standard output copy of the log. It never waits: a line the output cannot take at once is
// dropped and counted, and once the output takes lines again the count comes first:
//   "... ERROR corvantis::logging - Standard output was blocked: 115 log lines dropped"
// A line the output took only in part is finished before anything else, so lines stay whole.
class ConsoleSink final : public LineSink {
public:
    explicit ConsoleSink(int descriptor);

protected:
    void write_line(const spdlog::details::log_msg& msg, std::string_view line) override;

private:
    bool finish_pending();
    bool report_dropped(const spdlog::details::log_msg& msg);
    bool take(std::string_view line);

    platform::ConsoleOutput output_;
    std::string pending_;  // the rest of a line the output took only in part
    std::uint64_t dropped_ = 0;
};

}  // namespace corvantis::logging
