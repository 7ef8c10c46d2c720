#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "support/error.hpp"

namespace corvantis::logging {

// Appends to `corvantis.log`; after the write that takes it past the limit it rolls:
// corvantis.log -> corvantis1.log.old (replacing the old archive), then a fresh corvantis.log.
// The file is unbuffered, so every record reaches it at once and its real size decides the
// roll-over (a `copytruncate` by logrotate starts the count afresh). When the file has been
// moved or deleted, the next record creates folder and file again.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::uint64_t default_limit = 10'000'000;

    static Result<std::shared_ptr<RollingFileSink>> open(const std::filesystem::path& file,
                                                         const std::filesystem::path& archive,
                                                         std::uint64_t limit = default_limit);
    ~RollingFileSink() override;

    // Closes the file and opens the one at the path again (logrotate's `create` then SIGHUP).
    Result<void> reopen();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    RollingFileSink(std::filesystem::path file, std::filesystem::path archive, std::uint64_t limit);
    Result<void> open_file();
    void close_file();
    void write_record(const spdlog::memory_buf_t& line);
    void roll_over();

    std::filesystem::path file_path_;
    std::filesystem::path archive_path_;
    std::uint64_t limit_;
    std::FILE* file_ = nullptr;
    bool torn_ = false;  // the last record was cut short: the next one starts on a line of its own
};

}  // namespace corvantis::logging
