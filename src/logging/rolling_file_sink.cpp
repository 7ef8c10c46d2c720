#include "logging/rolling_file_sink.hpp"

#include <fmt/format.h>

#include "logging/standard_error.hpp"

namespace corvantis::logging {
namespace {

void report(std::string_view what) {
    tell_standard_error(spdlog::level::err, fmt::format("corvantis log: {}", what));
}

}  // namespace

Result<std::shared_ptr<RollingFileSink>> RollingFileSink::open(const std::filesystem::path& file,
                                                               const std::filesystem::path& archive,
                                                               std::uint64_t limit,
                                                               std::chrono::milliseconds roll_retry) {
    std::shared_ptr<RollingFileSink> sink(new RollingFileSink(file, archive, limit, roll_retry));
    if (auto opened = sink->open_file(); !opened) return std::unexpected(opened.error());
    return sink;
}

RollingFileSink::RollingFileSink(std::filesystem::path file, std::filesystem::path archive, std::uint64_t limit,
                                 std::chrono::milliseconds roll_retry)
    : file_path_(std::move(file)), archive_path_(std::move(archive)), limit_(limit), roll_retry_(roll_retry) {}

Result<void> RollingFileSink::reopen() {
    const std::lock_guard lock(mutex_);
    file_.reset();
    next_roll_ = {};  // an operator may have cleared what blocked the roll-over
    return open_file();
}

Result<void> RollingFileSink::open_file() {
    std::error_code ec;
    std::filesystem::create_directories(file_path_.parent_path(), ec);
    if (ec) {
        return fail(fmt::format("failed to create log directory \"{}\": {} (os error {})",
                                file_path_.parent_path().string(), ec.message(), ec.value()));
    }
    auto opened = platform::LogFile::open(file_path_);
    if (!opened)
        return fail(fmt::format("failed to open log file \"{}\": {}", file_path_.string(), opened.error().text));
    file_ = std::move(*opened);
    size_ = file_->size();
    if (const int watch = file_->watch_descriptor(); watch >= 0) watch_group_.add(watch);
    return {};
}

void RollingFileSink::look_at_path() {
    const std::lock_guard lock(mutex_);
    // Let go, not opened again: the next record creates the file, as logrotate's `create` must
    // find no file there in between.
    if (file_ && !file_->still_named()) file_.reset();
}

void RollingFileSink::write_line(const spdlog::details::log_msg& msg, std::string_view line) {
    if (!ready_to_write()) return;
    if (const auto reported = report_lost(msg); !reported) return lose_record(reported.error());
    if (const auto written = append(line); !written) return lose_record(written.error());
    reported_.clear();
    if (past_limit()) roll_over(msg);
}

std::vector<std::string> RollingFileSink::take_notices() {
    return std::exchange(notices_, {});
}

// The file as its path names it now: one moved, deleted or replaced by a FIFO is let go. Every
// record looks (a read of the watch, without events), also right after the event loop did: a
// record must not go to a file deleted a moment ago.
bool RollingFileSink::ready_to_write() {
    if (file_ && !file_->still_named()) file_.reset();
    if (file_) return true;
    auto opened = open_file();
    if (!opened) lose_record(opened.error());
    return opened.has_value();
}

Result<void> RollingFileSink::report_lost(const spdlog::details::log_msg& msg) {
    if (lost_ == 0) return {};
    auto written = write_note(msg, fmt::format("{} log records could not be written: {}", lost_, lost_reason_));
    if (written) lost_ = 0;
    return written;
}

// A record of the logging's own beside `msg`, which the destinations after this one get as well.
Result<void> RollingFileSink::write_note(const spdlog::details::log_msg& msg, std::string text) {
    const auto note = logging_note(msg, text);
    spdlog::memory_buf_t line;
    formatter_->format(note, line);
    if (auto written = append({line.data(), line.size()}); !written) return written;
    notices_.push_back(std::move(text));
    return {};
}

Result<void> RollingFileSink::append(std::string_view bytes) {
    auto written = file_->append(bytes);
    if (!written) {
        return fail(fmt::format("failed to write \"{}\": {}", file_path_.string(), written.error().text));
    }
    size_ += bytes.size();
    return {};
}

// `reason` is told on standard error when it differs from the last failure told there.
void RollingFileSink::lose_record(const Error& reason) {
    ++lost_;
    const auto detail = reason.text.rfind(": ");
    lost_reason_ = detail == std::string::npos ? reason.text : reason.text.substr(detail + 2);
    if (reason.text == reported_) return;
    report(reason.text);
    reported_ = reason.text;
}

// While a failed roll-over waits for its next try, records past the limit cost nothing more.
bool RollingFileSink::past_limit() {
    if (size_ <= limit_ || std::chrono::steady_clock::now() < next_roll_) return false;
    size_ = file_->size();
    return size_ > limit_;
}

void RollingFileSink::roll_over(const spdlog::details::log_msg& msg) {
    file_.reset();
    const auto renamed = platform::replace_file(file_path_, archive_path_);
    if (auto opened = open_file(); !opened) report(opened.error().text);
    if (renamed) {
        roll_failure_.clear();
        return;
    }
    // Keep appending to the same file, and try again later rather than at every record.
    next_roll_ = std::chrono::steady_clock::now() + roll_retry_;
    tell_roll_failure(msg, renamed.error());
}

// Once in the file (or counted among the lost records) and on standard error, until a roll-over
// works or the reason changes.
void RollingFileSink::tell_roll_failure(const spdlog::details::log_msg& msg, const Error& reason) {
    if (reason.text == roll_failure_) return;
    roll_failure_ = reason.text;
    report(fmt::format("failed to roll \"{}\" over to \"{}\": {}", file_path_.string(), archive_path_.string(),
                       reason.text));
    if (!file_) return;  // standard error has told why it cannot be opened either
    const auto written = write_note(
        msg, fmt::format("Failed to roll the log file over to \"{}\": {}; the file grows on past {} bytes, and the "
                         "roll-over is tried again once a minute and at SIGHUP",
                         archive_path_.string(), reason.text, limit_));
    if (!written) lose_record(written.error());
}

}  // namespace corvantis::logging
