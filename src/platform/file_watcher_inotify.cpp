/*
 * Reports changes of one file through an inotify watch on its folder. watch() checks that the file
 * exists and sets the watch up; next_change() then reads batches of events and counts those that
 * carry the file's name. Each call hands out one counted change, so a batch with three matches
 * serves three calls with a single read. The buffer and the count have no lock, so calls must not
 * overlap.
 */
#include <sys/inotify.h>
#include <sys/stat.h>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/file_watcher.hpp"
#include "platform/os_error.hpp"

namespace corvantis::platform {
namespace {

// The folder is watched rather than the file: a watch on the file itself dies when an editor
// replaces the file by renaming another over it.
constexpr std::uint32_t folder_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CREATE;

class InotifyWatcher final : public FileWatcher {
public:
    InotifyWatcher(asio::posix::stream_descriptor inotify, std::string file_name)
        : inotify_(std::move(inotify)), file_name_(std::move(file_name)) {}

    asio::awaitable<Result<void>> next_change() override {
        for (;;) {
            if (pending_changes_ > 0) {
                --pending_changes_;
                co_return Result<void>{};
            }
            const auto [error, count] = co_await inotify_.async_read_some(
                asio::buffer(buffer_), asio::experimental::as_tuple(asio::use_awaitable));
            if (error) co_return fail(io_error_text(error));
            count_changes(count);
        }
    }

private:
    void count_changes(std::size_t count) {
        // Events vary in length: a header, then `len` bytes of name padded with null characters,
        // at which the comparison stops. Creating the file and closing it after writing are two
        // events, hence two changes.
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= count) {
            inotify_event event{};
            std::memcpy(&event, buffer_.data() + offset, sizeof event);
            const char* name = buffer_.data() + offset + sizeof(inotify_event);
            // A lost queue may have hidden a change of the file: count it as one.
            if ((event.mask & IN_Q_OVERFLOW) != 0 || (event.len > 0 && file_name_ == name)) ++pending_changes_;
            offset += sizeof(inotify_event) + event.len;
        }
    }

    asio::posix::stream_descriptor inotify_;
    std::string file_name_;
    // Must have room for at least one event with the longest file name, or the read fails.
    alignas(inotify_event) std::array<char, 16 * 1024> buffer_{};
    std::size_t pending_changes_ = 0;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> FileWatcher::watch(const asio::any_io_executor& executor,
                                                        const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return fail(os_error_text(errno));
    const std::filesystem::path file(path);
    // A bare name such as "a.conf" has no parent path, so the current folder is watched.
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";

    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    // Owns the descriptor from here on, so a failure to add the watch closes it too.
    asio::posix::stream_descriptor inotify(executor, fd);
    if (inotify_add_watch(fd, folder.c_str(), folder_events) < 0) return fail(os_error_text(errno));
    return std::make_unique<InotifyWatcher>(std::move(inotify), file.filename().string());
}

}  // namespace corvantis::platform
