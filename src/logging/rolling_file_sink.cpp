#include "logging/rolling_file_sink.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "platform/os_error.hpp"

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
    file_ = platform::LogFile::open(file_path_);
    if (!file_)
        return fail(fmt::format("failed to open log file \"{}\": {}", file_path_.string(), os_error_text(errno)));
    size_ = file_->size();
    return {};
}

void RollingFileSink::write_line(const spdlog::details::log_msg&, std::string_view line) {
    if (file_ && !file_->still_named()) file_.reset();  // moved or deleted
    if (!file_) {
        if (auto opened = open_file(); !opened) return report(opened.error().text);
    }
    write_record(line);
    if (past_limit()) roll_over();
}

// "...record one\r\n" then a full disk cuts "record tw": "\r\n" goes first with the next record.
void RollingFileSink::write_record(std::string_view line) {
    spdlog::memory_buf_t joined;
    if (torn_) {
        joined.append(std::string_view("\r\n"));
        joined.append(line.data(), line.data() + line.size());
        line = {joined.data(), joined.size()};
    }
    const std::size_t written = file_->append(line);
    size_ += written;
    if (written == line.size()) {
        torn_ = false;
        return;
    }
    report(fmt::format("failed to write \"{}\": {}", file_path_.string(), os_error_text(errno)));
    if (written > 0) torn_ = true;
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
    torn_ = false;
    if (auto opened = open_file(); !opened) report(opened.error().text);
}

}  // namespace corvantis::logging
