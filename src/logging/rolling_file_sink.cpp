#include "logging/rolling_file_sink.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace corvantis::logging {
namespace {

void report(std::string_view what) {
    std::fprintf(stderr, "corvantis log: %.*s\n", int(what.size()), what.data());
}

}  // namespace

Result<std::shared_ptr<RollingFileSink>> RollingFileSink::open(const std::filesystem::path& file,
                                                               const std::filesystem::path& archive,
                                                               std::uint64_t limit) {
    std::shared_ptr<RollingFileSink> sink(new RollingFileSink(file, archive, limit));
    if (auto opened = sink->open_file(); !opened) return std::unexpected(opened.error());
    return sink;
}

RollingFileSink::RollingFileSink(std::filesystem::path file, std::filesystem::path archive, std::uint64_t limit)
    : file_path_(std::move(file)), archive_path_(std::move(archive)), limit_(limit) {}

Result<void> RollingFileSink::reopen() {
    const std::lock_guard lock(mutex_);
    file_.reset();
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
    // Its watch began after the open: the path may have changed in between, so the next record
    // looks.
    last_look_ = {};
    const int watch = file_->watch_descriptor();
    in_group_ = watch >= 0 && watch_group_.add(watch);
    return {};
}

void RollingFileSink::look_at_path() {
    const std::lock_guard lock(mutex_);
    last_look_ = std::chrono::steady_clock::now();
    // Let go, not opened again: the next record creates the file, as logrotate's `create` must
    // find no file there in between.
    if (file_ && !file_->still_named()) file_.reset();
}

void RollingFileSink::set_loop_watches(bool watching) {
    const std::lock_guard lock(mutex_);
    loop_watches_ = watching;
}

void RollingFileSink::write_line(const spdlog::details::log_msg& msg, std::string_view line) {
    if (!ready_to_write()) return;
    if (const auto reported = report_lost(msg); !reported) return lose_record(reported.error());
    if (const auto written = append(line); !written) return lose_record(written.error());
    reported_.clear();
    if (past_limit()) roll_over();
}

std::optional<std::string> RollingFileSink::take_notice() {
    return std::exchange(notice_, std::nullopt);
}

// The file as its path names it now: one moved, deleted or replaced by a FIFO is let go.
bool RollingFileSink::ready_to_write() {
    const auto now = std::chrono::steady_clock::now();
    const bool loop_looks = loop_watches_ && in_group_ && now - last_look_ < loop_trust;
    if (file_ && !loop_looks) {
        last_look_ = now;
        if (!file_->still_named()) file_.reset();
    }
    if (file_) return true;
    auto opened = open_file();
    if (!opened) lose_record(opened.error());
    return opened.has_value();
}

Result<void> RollingFileSink::report_lost(const spdlog::details::log_msg& msg) {
    if (lost_ == 0) return {};
    std::string text = fmt::format("{} log records could not be written: {}", lost_, lost_reason_);
    const auto note = logging_note(msg, text);
    spdlog::memory_buf_t line;
    formatter_->format(note, line);
    if (auto written = append({line.data(), line.size()}); !written) return written;
    lost_ = 0;
    notice_ = std::move(text);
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

bool RollingFileSink::past_limit() {
    if (size_ <= limit_) return false;
    size_ = file_->size();
    return size_ > limit_;
}

void RollingFileSink::roll_over() {
    file_.reset();
    if (const auto renamed = platform::replace_file(file_path_, archive_path_); !renamed) {
        // Keep appending to the same file; the next record tries again.
        report(fmt::format("failed to roll \"{}\" over to \"{}\": {}", file_path_.string(), archive_path_.string(),
                           renamed.error().text));
    }
    if (auto opened = open_file(); !opened) report(opened.error().text);
}

}  // namespace corvantis::logging
