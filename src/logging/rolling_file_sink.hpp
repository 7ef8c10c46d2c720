#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logging/line_sink.hpp"
#include "platform/files/log_file.hpp"
#include "platform/files/watch_group.hpp"
#include "support/error.hpp"

namespace corvantis::logging {

// Appends to `corvantis.log`; after the write that takes it past the limit it rolls:
// corvantis.log -> corvantis1.log.old (replacing the old archive), then a fresh corvantis.log.
// Every record reaches the file at once and whole, or not at all, and the file's real size
// decides the roll-over (a `copytruncate` by logrotate starts the count afresh). Each record
// looks whether the path still names the file; when it has been moved or deleted, or something
// other than a regular file stands there, the record tries to create folder and file again.
// Records that could not be written are counted, and the next record that gets through is
// preceded by
//   "... ERROR corvantis::logging - 3 log records could not be written: No space left on device"
// which the sink offers as its notice to the destinations after it. A roll-over that fails is
// told once, in the file and on standard error; the file grows on, and the roll-over is tried
// again after `roll_retry` and at a reopen.
class RollingFileSink final : public LineSink {
public:
    static constexpr std::uint64_t default_limit = 10'000'000;
    static constexpr std::chrono::milliseconds default_roll_retry = std::chrono::minutes(1);

    static Result<std::shared_ptr<RollingFileSink>> open(const std::filesystem::path& file,
                                                         const std::filesystem::path& archive,
                                                         std::uint64_t limit = default_limit,
                                                         std::chrono::milliseconds roll_retry = default_roll_retry);

    // Closes the file and opens the one at the path again (logrotate's `create` then SIGHUP).
    Result<void> reopen();

    // Something may have happened to a name on the file's path (its watch group turned
    // readable): the file is let go if the path no longer names it, so that a moved or deleted
    // file is not held open until the next record. An event loop waits on watch_group().
    void look_at_path();
    const platform::WatchGroup& watch_group() const { return watch_group_; }

protected:
    void write_line(const spdlog::details::log_msg& msg, std::string_view line) override;
    std::vector<std::string> take_notices() override;

private:
    RollingFileSink(std::filesystem::path file, std::filesystem::path archive, std::uint64_t limit,
                    std::chrono::milliseconds roll_retry);
    Result<void> open_file();
    bool ready_to_write();
    Result<void> report_lost(const spdlog::details::log_msg& msg);
    Result<void> write_note(const spdlog::details::log_msg& msg, std::string text);
    Result<void> append(std::string_view bytes);
    void lose_record(const Error& reason);
    bool past_limit();
    void roll_over(const spdlog::details::log_msg& msg);
    void tell_roll_failure(const spdlog::details::log_msg& msg, const Error& reason);

    std::filesystem::path file_path_;
    std::filesystem::path archive_path_;
    std::uint64_t limit_;
    std::chrono::milliseconds roll_retry_;
    std::unique_ptr<platform::LogFile> file_;
    platform::WatchGroup watch_group_;  // the watch of every file opened, the open one's among them
    // The size counted from what was written; only past the limit is the file asked, since a
    // `copytruncate` may have shrunk it meanwhile.
    std::uint64_t size_ = 0;
    std::chrono::steady_clock::time_point next_roll_;  // no roll-over before, after one failed
    std::string roll_failure_;                         // the failure told, until a roll-over works
    std::uint64_t lost_ = 0;                           // records not written since the last one that was
    std::string lost_reason_;                          // why the last of them was not
    std::string reported_;                             // the failure last told on standard error, said once
    std::vector<std::string> notices_;
};

}  // namespace corvantis::logging
