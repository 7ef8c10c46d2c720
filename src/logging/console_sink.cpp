#include "logging/console_sink.hpp"

#include <fmt/format.h>

namespace corvantis::logging {

ConsoleSink::ConsoleSink(int descriptor) : output_(descriptor) {}

void ConsoleSink::write_line(const spdlog::details::log_msg& msg, std::string_view line) {
    if (finish_pending() && report_dropped(msg) && pending_.empty() && take(line)) return;
    ++dropped_;
}

bool ConsoleSink::finish_pending() {
    if (pending_.empty()) return true;
    pending_.erase(0, output_.write_some(pending_));
    return pending_.empty();
}

bool ConsoleSink::report_dropped(const spdlog::details::log_msg& msg) {
    if (dropped_ == 0) return true;
    const std::string text = fmt::format("Standard output was blocked: {} log lines dropped", dropped_);
    const spdlog::details::log_msg note(msg.time, {}, "corvantis::logging", spdlog::level::err, text);
    spdlog::memory_buf_t line;
    formatter_->format(note, line);
    if (!take({line.data(), line.size()})) return false;
    dropped_ = 0;
    return true;
}

// False when the output took nothing; a part taken leaves the rest pending.
bool ConsoleSink::take(std::string_view line) {
    const std::size_t written = output_.write_some(line);
    if (written == 0) return false;
    pending_.assign(line.substr(written));
    return true;
}

}  // namespace corvantis::logging
