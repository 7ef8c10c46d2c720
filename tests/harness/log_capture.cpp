/*
 * Hooks a sink into the program's logging for as long as a LogCapture lives, and turns each record
 * into one string that tests can compare.
 */
#include "harness/log_capture.hpp"

#include "logging/logger.hpp"

namespace corvantis::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        // base_sink holds this same mutex while it calls sink_it_, so lines can be copied while
        // other threads log.
        const std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Levels other than info and err, warnings included, all read "OTHER".
        std::string level = msg.level == spdlog::level::info  ? "INFO"
                            : msg.level == spdlog::level::err ? "ERROR"
                                                              : "OTHER";
        lines_.push_back(level + " " + std::string(msg.logger_name.begin(), msg.logger_name.end()) + " - " +
                         std::string(msg.payload.begin(), msg.payload.end()));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    logging::add_sink(sink_);
}

LogCapture::~LogCapture() {
    logging::remove_sink(sink_);
}

std::vector<std::string> LogCapture::lines() const {
    return sink_->lines();
}

}  // namespace corvantis::testing
