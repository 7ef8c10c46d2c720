#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "logging/line_sink.hpp"
#include "platform/log_file.hpp"
#include "support/error.hpp"

namespace corvantis::logging {

// Appends to `corvantis.log`; after the write that takes it past the limit it rolls:
// corvantis.log -> corvantis1.log.old (replacing the old archive), then a fresh corvantis.log.
// Every record reaches the file at once, and the file's real size decides the roll-over (a
// `copytruncate` by logrotate starts the count afresh). When the file has been moved or deleted,
// the next record creates folder and file again.
class RollingFileSink final : public LineSink {
public:
    static constexpr std::uint64_t default_limit = 10'000'000;

    static Result<std::shared_ptr<RollingFileSink>> open(const std::filesystem::path& file,
                                                         const std::filesystem::path& archive,
                                                         std::uint64_t limit = default_limit);

    // Closes the file and opens the one at the path again (logrotate's `create` then SIGHUP).
    Result<void> reopen();

protected:
    void write_line(const spdlog::details::log_msg& msg, std::string_view line) override;

private:
    RollingFileSink(std::filesystem::path file, std::filesystem::path archive, std::uint64_t limit);
    Result<void> open_file();
    void write_record(std::string_view line);
    bool past_limit();
    void roll_over();

    std::filesystem::path file_path_;
    std::filesystem::path archive_path_;
    std::uint64_t limit_;
    std::unique_ptr<platform::LogFile> file_;
    // The size counted from what was written; only past the limit is the file asked, since a
    // `copytruncate` may have shrunk it meanwhile.
    std::uint64_t size_ = 0;
    bool torn_ = false;  // the last record was cut short: the next one starts on a line of its own
};

}  // namespace corvantis::logging
