#include "platform/files/file_watcher.hpp"

#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/files/posix/inotify_arming.hpp"
#include "platform/files/posix/inotify_events.hpp"
#include "platform/files/watch_lost.hpp"
#include "platform/process/os_error.hpp"

namespace corvantis::platform {
namespace {

// A watched folder itself went away, or its watch ended.
constexpr std::uint32_t folder_gone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

// While a folder that is needed cannot be watched, the path is looked at this often.
constexpr std::chrono::seconds poll_interval{1};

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
        auto armed = arm_watches(inotify_->native_handle(), path_, watches_);
        if (!armed) return std::unexpected(armed.error());
        watches_ = std::move(armed->watches);
        resolution_ = std::move(armed->resolution);
        return {};
    }

    std::expected<void, ArmFailure> ensure_instance() {
        if (inotify_) return {};
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return arm_failure(fmt::format("inotify cannot be started: {}", os_error_text(errno)), errno);
        inotify_.emplace(executor_, fd);
        return {};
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
        for (const InotifyEvent& event : split_events(std::span(buffer_.data(), count))) {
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
            const auto point = std::ranges::find(points, event.name, &WatchPoint::name);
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
