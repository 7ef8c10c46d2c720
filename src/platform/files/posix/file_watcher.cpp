#include "platform/files/file_watcher.hpp"

#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "platform/files/posix/watch_points.hpp"
#include "platform/files/watch_lost.hpp"
#include "platform/process/os_error.hpp"

namespace corvantis::platform {
namespace {

// Folders are watched rather than files: a watch on a file dies when an editor replaces it by
// renaming another over it. Folders on the way get only what changes the path; the file's own
// folder also tells of writes and of changes of permissions or owner. The self events tell that
// a folder itself went away.
constexpr std::uint32_t path_events =
    IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t file_folder_events = path_events | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr std::uint32_t folder_gone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

// While a folder that is needed cannot be watched, the path is looked at this often.
constexpr std::chrono::seconds poll_interval{1};
// Re-resolving until two look-ups agree ends at once unless the path changes meanwhile.
constexpr int max_arm_attempts = 10;

using FolderWatches = std::map<int, std::vector<WatchPoint>>;  // by watch descriptor

struct ArmFailure {
    Error error;
    bool short_of_resources = false;  // no watch or inotify instance left: polling still works
};

bool short_of_resources(int error) {
    return error == ENOSPC || error == ENOMEM || error == EMFILE || error == ENFILE;
}

// ENOSPC reads like a full disk; from inotify it means the watches ran out.
std::string watch_error_text(int error) {
    if (error != ENOSPC) return os_error_text(error);
    return "the system's limit of inotify watches ran out (sysctl fs.inotify.max_user_watches)";
}

std::unexpected<ArmFailure> arm_failure(std::string text, int error = 0) {
    return std::unexpected(ArmFailure{Error{std::move(text)}, short_of_resources(error)});
}

// A folder that a change of the file can come from; the others only show the way to it.
bool needed(const Resolution& resolution, const std::string& folder) {
    for (const auto& point : resolution.points) {
        if (point.folder == folder && point.names_file) return true;
    }
    return !resolution.points.empty() && resolution.points.back().folder == folder;
}

// The folder of the last look-up: the file's own, or the deepest one there while it is missing.
std::uint32_t events_for(const Resolution& resolution, const std::string& folder) {
    return resolution.points.back().folder == folder ? file_folder_events : path_events;
}

std::string absolute(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::absolute(path, ignored).string();
}

class InotifyWatcher final : public FileWatcher {
public:
    InotifyWatcher(const asio::any_io_executor& executor, std::string path)
        : executor_(executor), path_(std::move(path)), poll_timer_(executor) {}

    // Watches the path; when the system has no watch or inotify instance to spare, looks at the
    // file every second instead, with one notice.
    Result<void> start() {
        const auto armed = arm();
        if (armed) return {};
        if (!armed.error().short_of_resources) return std::unexpected(armed.error().error);
        start_polling(armed.error().error.text);
        return {};
    }

    asio::awaitable<Result<WatchNotice>> next_notice() override {
        for (;;) {
            if (!notices_.empty()) {
                WatchNotice notice = std::move(notices_.front());
                notices_.pop_front();
                co_return notice;
            }
            // Not one conditional expression: g++ 12 mishandles co_await inside one.
            Result<void> read;
            if (!polling_) {
                read = co_await read_events();
            } else if (inotify_) {
                read = co_await read_or_poll();
            } else {
                co_await poll_later();
            }
            if (!read) co_return std::unexpected(read.error());
        }
    }

private:
    // Watches every folder the path depends on; fails when one that is needed cannot be watched.
    std::expected<void, ArmFailure> arm() {
        if (auto instance = ensure_instance(); !instance) return instance;
        std::set<int> added;
        Resolution resolution = resolve_watch_points(path_);
        for (int attempt = 0; attempt < max_arm_attempts; ++attempt) {
            auto watches = add_watches(resolution, added);
            if (!watches) {
                remove_watches(added, watches_);
                return std::unexpected(watches.error());
            }
            // With the watches in place, whatever changes from now on gives events.
            Resolution again = resolve_watch_points(path_);
            if (watches->complete && again.points == resolution.points) {
                for (const auto& [wd, points] : watches_) added.insert(wd);
                remove_watches(added, watches->watches);
                watches_ = std::move(watches->watches);
                resolution_ = std::move(again);
                return {};
            }
            resolution = std::move(again);
        }
        remove_watches(added, watches_);
        return arm_failure(fmt::format("the path '{}' keeps changing", path_));
    }

    std::expected<void, ArmFailure> ensure_instance() {
        if (inotify_) return {};
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return arm_failure(fmt::format("inotify cannot be started: {}", os_error_text(errno)), errno);
        inotify_.emplace(executor_, fd);
        return {};
    }

    struct AddedWatches {
        FolderWatches watches;
        bool complete = true;  // false when a folder went away after the look-up
    };

    std::expected<AddedWatches, ArmFailure> add_watches(const Resolution& resolution, std::set<int>& added) {
        AddedWatches result;
        for (const auto& point : resolution.points) {
            const int wd = inotify_add_watch(inotify_->native_handle(), point.folder.c_str(),
                                             events_for(resolution, point.folder));
            if (wd < 0) {
                // Removed or replaced since the look-up: the path changed, so the next look-up
                // tells what to watch (a folder that is gone is watched for from its parent).
                if (errno == ENOENT || errno == ENOTDIR) {
                    result.complete = false;
                    continue;
                }
                // A folder on the way that may not be read is passed; one left unwatched for
                // want of watches would hide a change of the path.
                if (!needed(resolution, point.folder) && !short_of_resources(errno)) continue;
                return arm_failure(unwatchable_folder_reason(point.folder, watch_error_text(errno)), errno);
            }
            added.insert(wd);
            result.watches[wd].push_back(point);
        }
        return result;
    }

    // Removes the watches of folders that the path no longer goes through.
    void remove_watches(const std::set<int>& candidates, const FolderWatches& kept) {
        for (const int wd : candidates) {
            if (!kept.contains(wd)) inotify_rm_watch(inotify_->native_handle(), wd);  // fails harmlessly when gone
        }
    }

    void start_polling(const std::string& cause) {
        polling_ = true;
        next_poll_ = std::chrono::steady_clock::now() + poll_interval;
        resolution_ = resolve_watch_points(path_);
        notices_.push_back(WatchLost{polled_reason(cause)});
    }

    asio::awaitable<Result<void>> read_events() {
        const auto [error, count] = co_await inotify_->async_read_some(
            asio::buffer(buffer_), asio::experimental::as_tuple(asio::use_awaitable));
        if (error) co_return fail(io_error_text(error));
        handle_events(count);
        co_return Result<void>{};
    }

    // On a fixed beat, so that a stream of events from the folders still watched cannot put
    // the next look off.
    asio::awaitable<void> poll_later() {
        poll_timer_.expires_at(next_poll_);
        const auto [error] = co_await poll_timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (error) co_return;
        next_poll_ = std::chrono::steady_clock::now() + poll_interval;
        re_resolve(false);
    }

    asio::awaitable<Result<void>> read_or_poll() {
        using namespace asio::experimental::awaitable_operators;
        auto reading = read_events();
        auto polling = poll_later();
        const auto first = co_await (std::move(reading) || std::move(polling));
        if (const auto* read = std::get_if<0>(&first)) co_return *read;
        co_return Result<void>{};
    }

    void handle_events(std::size_t count) {
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= count) {
            inotify_event event{};
            std::memcpy(&event, buffer_.data() + offset, sizeof event);
            const std::string name = event.len > 0 ? buffer_.data() + offset + sizeof(inotify_event) : "";
            offset += sizeof(inotify_event) + event.len;
            // A lost queue may have hidden a change of the file: count it as one.
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                re_resolve(true);
                continue;
            }
            const auto watch = watches_.find(event.wd);
            if (watch == watches_.end()) continue;  // a folder the path no longer goes through
            if ((event.mask & folder_gone) != 0) {
                re_resolve(false);
                continue;
            }
            const auto& points = watch->second;
            const auto point = std::ranges::find(points, name, &WatchPoint::name);
            if (point != points.end()) re_resolve(point->names_file);
        }
    }

    // Watches what the path names now. A change is reported for an event of the file or of a
    // link to it, and whenever the path has come to name another file; while it cannot be
    // watched, whenever what it names is another file or was changed.
    void re_resolve(bool file_event) {
        const Resolution before = resolution_;
        const bool was_polling = polling_;
        const auto armed = arm();
        if (!armed) {
            if (was_polling) {
                resolution_ = resolve_watch_points(path_);
            } else {
                start_polling(armed.error().error.text);
            }
            // Also when the poll takes over: what changed before it began is a change all the same.
            if (file_event || resolution_.state != before.state) file_changed();
            return;
        }
        polling_ = false;
        if (was_polling) notices_.push_back(WatchBack{watched_again_reason(path_)});
        if (resolution_.missing_folder && !before.missing_folder) {
            notices_.push_back(WatchLost{gone_folder_reason(*resolution_.missing_folder)});
        } else if (!resolution_.missing_folder && before.missing_folder) {
            notices_.push_back(WatchBack{back_folder_reason(*before.missing_folder)});
        }
        const bool back = was_polling && resolution_.file;
        if (file_event || back || resolution_.file != before.file) file_changed();
    }

    // One read can bring hundreds of events of one save or burst; a change not yet taken is
    // not told twice, so the burst is one notice.
    void file_changed() {
        if (notices_.empty() || !std::holds_alternative<FileChanged>(notices_.back())) {
            notices_.push_back(FileChanged{});
        }
    }

    asio::any_io_executor executor_;
    std::string path_;
    asio::steady_timer poll_timer_;
    std::chrono::steady_clock::time_point next_poll_;
    std::optional<asio::posix::stream_descriptor> inotify_;  // none while the system has none to give
    FolderWatches watches_;
    Resolution resolution_;
    bool polling_ = false;
    std::deque<WatchNotice> notices_;
    alignas(inotify_event) std::array<char, 16 * 1024> buffer_{};
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> FileWatcher::watch(const asio::any_io_executor& executor,
                                                        const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return fail(os_error_text(errno));
    auto watcher = std::make_unique<InotifyWatcher>(executor, absolute(path));
    if (auto started = watcher->start(); !started) return std::unexpected(started.error());
    return watcher;
}

}  // namespace corvantis::platform
