#include "logging/rolling_file_sink.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "platform/log_file.hpp"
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

RollingFileSink::~RollingFileSink() {
    close_file();
}

Result<void> RollingFileSink::reopen() {
    const std::lock_guard lock(mutex_);
    close_file();
    return open_file();
}

Result<void> RollingFileSink::open_file() {
    std::error_code ec;
    std::filesystem::create_directories(file_path_.parent_path(), ec);
    if (ec) {
        return fail(fmt::format("failed to create log directory \"{}\": {} (os error {})",
                                file_path_.parent_path().string(), ec.message(), ec.value()));
    }
    file_ = platform::open_for_append(file_path_);
    if (file_ == nullptr)
        return fail(fmt::format("failed to open log file \"{}\": {}", file_path_.string(), os_error_text(errno)));
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return {};
}

void RollingFileSink::close_file() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (file_ != nullptr && !platform::names_open_file(file_path_, file_)) close_file();  // moved or deleted
    if (file_ == nullptr) {
        if (auto opened = open_file(); !opened) return report(opened.error().text);
    }
    write_record(line);
    if (platform::file_size(file_) > limit_) roll_over();
}

// "...record one\r\n" then a full disk cuts "record tw": "\r\n" goes first with the next record.
void RollingFileSink::write_record(const spdlog::memory_buf_t& line) {
    spdlog::memory_buf_t record;
    if (torn_) record.append(std::string_view("\r\n"));
    record.append(line.begin(), line.end());
    const std::size_t written = std::fwrite(record.data(), 1, record.size(), file_);
    if (written == record.size()) {
        torn_ = false;
        return;
    }
    report(fmt::format("failed to write \"{}\": {}", file_path_.string(), os_error_text(errno)));
    if (written > 0) torn_ = true;
    std::clearerr(file_);
}

void RollingFileSink::roll_over() {
    close_file();
    if (const auto renamed = platform::replace_file(file_path_, archive_path_); !renamed) {
        // Keep appending to the same file; the next record tries again.
        report(fmt::format("failed to roll \"{}\" over to \"{}\": {}", file_path_.string(), archive_path_.string(),
                           renamed.error().text));
    }
    torn_ = false;
    if (auto opened = open_file(); !opened) report(opened.error().text);
}

void RollingFileSink::flush_() {}  // unbuffered: every record is written whole at once

}  // namespace corvantis::logging
