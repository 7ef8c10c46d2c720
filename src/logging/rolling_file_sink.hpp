#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "logging/line_sink.hpp"
#include "platform/log_file.hpp"
#include "platform/watch_group.hpp"
#include "support/error.hpp"

namespace corvantis::logging {

// Appends to `corvantis.log`; after the write that takes it past the limit it rolls:
// corvantis.log -> corvantis1.log.old (replacing the old archive), then a fresh corvantis.log.
// Every record reaches the file at once and whole, or not at all, and the file's real size
// decides the roll-over (a `copytruncate` by logrotate starts the count afresh). When the file
// has been moved or deleted, or something other than a regular file stands at its path, the next
// record tries to create folder and file again. Records that could not be written are counted,
// and the next record that gets through is preceded by
//   "... ERROR corvantis::logging - 3 log records could not be written: No space left on device"
// which the sink offers as its notice to the destinations after it.
class RollingFileSink final : public LineSink {
public:
    static constexpr std::uint64_t default_limit = 10'000'000;

    static Result<std::shared_ptr<RollingFileSink>> open(const std::filesystem::path& file,
                                                         const std::filesystem::path& archive,
                                                         std::uint64_t limit = default_limit);

    // Closes the file and opens the one at the path again (logrotate's `create` then SIGHUP).
    Result<void> reopen();

    // Something may have happened to a name on the file's path (its watch group turned
    // readable): the file is let go if the path no longer names it, for the next record to
    // create it again.
    void look_at_path();

    // An event loop waits on watch_group() and calls look_at_path() when it turns readable, so
    // records no longer ask the file's watch before each write; false: they ask again. A record
    // still asks when the path was last looked at `loop_trust` ago or more: an alarm's records
    // come within it, while a record that follows a change from outside (a signal, the next
    // message) is later than that, and the loop may be held by a REST call or a long sync.
    static constexpr std::chrono::milliseconds loop_trust{1};
    void set_loop_watches(bool watching);
    const platform::WatchGroup& watch_group() const { return watch_group_; }

protected:
    void write_line(const spdlog::details::log_msg& msg, std::string_view line) override;
    std::optional<std::string> take_notice() override;

private:
    RollingFileSink(std::filesystem::path file, std::filesystem::path archive, std::uint64_t limit);
    Result<void> open_file();
    bool ready_to_write();
    Result<void> report_lost(const spdlog::details::log_msg& msg);
    Result<void> append(std::string_view bytes);
    void lose_record(const Error& reason);
    bool past_limit();
    void roll_over();

    std::filesystem::path file_path_;
    std::filesystem::path archive_path_;
    std::uint64_t limit_;
    std::unique_ptr<platform::LogFile> file_;
    platform::WatchGroup watch_group_;  // the watch of every file opened, the open one's among them
    bool loop_watches_ = false;
    bool in_group_ = false;                            // the open file's watch is in the group
    std::chrono::steady_clock::time_point last_look_;  // long ago: the open file's path was never asked
    // The size counted from what was written; only past the limit is the file asked, since a
    // `copytruncate` may have shrunk it meanwhile.
    std::uint64_t size_ = 0;
    std::uint64_t lost_ = 0;   // records not written since the last one that was
    std::string lost_reason_;  // why the last of them was not
    std::string reported_;     // the failure last told on standard error, said once
    std::optional<std::string> notice_;
};

}  // namespace corvantis::logging
