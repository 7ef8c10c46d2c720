#pragma once

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

namespace corvantis::platform {

// Keeps the last Error record of the run: when the run ends by itself, that record says why,
// and it goes to the Windows Event Log (source "corvantis"), where administrators look first.
class FailureReason : public spdlog::sinks::base_sink<std::mutex> {
public:
    // One error event with the last Error record's text; a fixed text when there was none.
    void report_to_event_log();

protected:
    void sink_it_(const spdlog::details::log_msg& record) override;
    void flush_() override {}

private:
    std::string last_error_;
};

}  // namespace corvantis::platform
