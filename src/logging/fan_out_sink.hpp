#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <vector>

#include "logging/line_formatter.hpp"
#include "logging/line_sink.hpp"

namespace corvantis::logging {

// Hands every record to each destination in the order they were added. A record is formatted
// once for all line sinks; other sinks (tests' captures) get the record itself.
class FanOutSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void add(const spdlog::sink_ptr& added);
    void remove(const spdlog::sink_ptr& removed);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    struct Destination {
        spdlog::sink_ptr sink;
        LineSink* lines;  // the same sink when it takes formatted lines, else null
    };
    std::vector<Destination> destinations_;
    LineFormatter line_formatter_;
};

}  // namespace corvantis::logging
