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
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        return fail(fmt::format("failed to create log directory \"{}\": {} (os error {})", file.parent_path().string(),
                                ec.message(), ec.value()));
    }
    std::shared_ptr<RollingFileSink> sink(new RollingFileSink(file, archive, limit));
    if (!sink->reopen()) {
        return fail(fmt::format("failed to open log file \"{}\": {}", file.string(), os_error_text(errno)));
    }
    return sink;
}

RollingFileSink::RollingFileSink(std::filesystem::path file, std::filesystem::path archive, std::uint64_t limit)
    : file_path_(std::move(file)), archive_path_(std::move(archive)), limit_(limit) {}

RollingFileSink::~RollingFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

bool RollingFileSink::reopen() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = platform::open_for_append(file_path_);
    if (file_ == nullptr) return false;
    size_ = platform::file_size(file_);
    return true;
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (file_ == nullptr && !reopen()) {
        report(fmt::format("failed to open \"{}\": {}", file_path_.string(), os_error_text(errno)));
        return;
    }
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
        report(fmt::format("failed to write \"{}\": {}", file_path_.string(), os_error_text(errno)));
    }
    size_ += line.size();
    if (size_ > limit_) roll_over();
}

void RollingFileSink::roll_over() {
    std::fclose(file_);
    file_ = nullptr;
    if (const auto renamed = platform::replace_file(file_path_, archive_path_); !renamed) {
        // Keep appending to the same file; the next record tries again.
        report(fmt::format("failed to roll \"{}\" over to \"{}\": {}", file_path_.string(), archive_path_.string(),
                           renamed.error().text));
    }
    if (!reopen()) report(fmt::format("failed to open \"{}\": {}", file_path_.string(), os_error_text(errno)));
}

void RollingFileSink::flush_() {
    if (file_ != nullptr) std::fflush(file_);
}

}  // namespace corvantis::logging
