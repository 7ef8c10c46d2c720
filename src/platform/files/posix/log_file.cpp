#include "platform/files/log_file.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/files/posix/watch_points.hpp"
#include "platform/process/os_error.hpp"

namespace corvantis::platform {
namespace {

std::string not_regular(mode_t mode) {
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "an unknown kind of file";
    return std::string("not a regular file (") + kind + ")";
}

std::string joined(const WatchPoint& point) {
    return point.folder.ends_with('/') ? point.folder + point.name : point.folder + '/' + point.name;
}

// Asking the path before every record costs a path walk and two stats; instead every name that
// resolving the path looks up is watched (the folders on the way, each link of a chain, the file
// itself), and the path is looked at only after something happened to one of them.
class PosixLogFile final : public LogFile {
public:
    PosixLogFile(std::filesystem::path path, int file) : path_(std::move(path)), file_(file) {
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ < 0) return;  // out of inotify instances: look at the path every time
        if (!watch_every_name()) {
            ::close(watch_);
            watch_ = -1;
        }
    }
    ~PosixLogFile() override {
        ::close(file_);
        if (watch_ >= 0) ::close(watch_);
    }
    PosixLogFile(const PosixLogFile&) = delete;
    PosixLogFile& operator=(const PosixLogFile&) = delete;

    Result<void> append(std::string_view bytes) override {
        std::size_t written = 0;
        int error = 0;
        while (written < bytes.size() && error == 0) {
            const ssize_t n = ::write(file_, bytes.data() + written, bytes.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n == 0) {
                error = ENOSPC;
            } else if (errno != EINTR) {
                error = errno;
            }
        }
        if (error == 0) return {};
        if (written > 0) take_back(written);
        return fail(std::strerror(error));
    }

    std::uint64_t size() const override {
        struct stat st {};
        return ::fstat(file_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

    bool still_named() override {
        if (watch_ >= 0 && !events_pending()) return true;
        struct stat named {};
        struct stat open {};
        if (::stat(path_.c_str(), &named) != 0 || ::fstat(file_, &open) != 0) return false;
        return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    }

    int watch_descriptor() const override { return watch_; }

private:
    bool watch_every_name() {
        constexpr std::uint32_t gone = IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;
        // A link or the file replaced or removed loses a link count: IN_ATTRIB.
        constexpr std::uint32_t replaced = gone | IN_ATTRIB;
        const Resolution resolution = resolve_watch_points(std::filesystem::absolute(path_).lexically_normal());
        if (!resolution.file) return false;  // changed meanwhile: look at the path every time
        for (const WatchPoint& point : resolution.points) {
            if (::inotify_add_watch(watch_, joined(point).c_str(), point.names_file ? replaced : gone) < 0)
                return false;
        }
        return true;
    }

    // Cuts the `written` bytes of a write that fell short, when they are still the file's last
    // ones: another process that appended behind them keeps its bytes (and the cut stays).
    void take_back(std::size_t written) {
        const off_t end_of_ours = ::lseek(file_, 0, SEEK_CUR);  // appending leaves it behind our bytes
        struct stat st {};
        if (end_of_ours < 0 || ::fstat(file_, &st) != 0 || st.st_size != end_of_ours ||
            static_cast<std::uint64_t>(st.st_size) < written)
            return;
        (void)::ftruncate(file_, end_of_ours - static_cast<off_t>(written));
    }

    // Takes what the watch reported since the last call; true when it reported anything. The
    // watch was set up after the file was opened, so the first call also looks at the path.
    bool events_pending() {
        alignas(inotify_event) char events[4096];  // read into, never read from
        bool any = !checked_once_;
        checked_once_ = true;
        while (::read(watch_, events, sizeof events) > 0) any = true;
        return any;
    }

    std::filesystem::path path_;
    int file_;
    int watch_ = -1;
    bool checked_once_ = false;
};

}  // namespace

Result<std::unique_ptr<LogFile>> LogFile::open(const std::filesystem::path& path) {
    // Non-blocking: opening a FIFO would otherwise wait for a reader, a device for its line.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (file < 0) {
        const int error = errno;
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return fail(not_regular(named.st_mode));
        return fail(os_error_text(error));
    }
    struct stat opened {};
    if (::fstat(file, &opened) != 0) {
        const int error = errno;
        ::close(file);
        return fail(os_error_text(error));
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(file);
        return fail(not_regular(opened.st_mode));
    }
    return std::make_unique<PosixLogFile>(path, file);
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace corvantis::platform
