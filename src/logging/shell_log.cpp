/*
 * Passes the service shell's lines to the logger of target "corvantis" and keeps the text of the
 * latest Error record in a sink that is registered for the ShellLogger's lifetime.
 */
#include "logging/shell_log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <mutex>

#include "logging/logger.hpp"

namespace corvantis::logging {

// Keeps the text of the last Error record.
class LastErrorSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string text() {
        // The base class holds this same mutex around sink_it_, so the copy is never taken halfway
        // through an assignment.
        const std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& record) override {
        // The payload is only a view, hence the copy; a critical record does not replace the text.
        if (record.level == spdlog::level::err) text_.assign(record.payload.data(), record.payload.size());
    }
    void flush_() override {}

private:
    std::string text_;
};

ShellLogger::ShellLogger() : last_error_(std::make_shared<LastErrorSink>()) {
    add_sink(last_error_);
}

ShellLogger::~ShellLogger() {
    remove_sink(last_error_);
}

void ShellLogger::info(std::string_view message) {
    get("corvantis")->info(message);
}

void ShellLogger::error(std::string_view message) {
    get("corvantis")->error(message);
}

Result<void> ShellLogger::reopen_file() {
    return logging::reopen_file();
}

std::string ShellLogger::last_error() const {
    return last_error_->text();
}

}  // namespace corvantis::logging
