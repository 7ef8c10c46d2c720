#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/log_file.hpp"
#include "platform/os_error.hpp"

namespace corvantis::platform {
namespace {

// Asking the path before every record costs a path walk and two stats; instead the file, the link
// it may be reached by and its folder are watched, and the path is looked at only after something
// happened to one of them.
class PosixLogFile final : public LogFile {
public:
    PosixLogFile(std::filesystem::path path, int file) : path_(std::move(path)), file_(file) {
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ < 0) return;  // out of inotify instances: look at the path every time
        // The file, the path itself when it is a link (re-pointing it replaces the link), and the
        // folder.
        constexpr std::uint32_t gone = IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB;
        const bool watched = ::inotify_add_watch(watch_, path_.c_str(), gone) >= 0 &&
                             ::inotify_add_watch(watch_, path_.c_str(), gone | IN_DONT_FOLLOW) >= 0 &&
                             ::inotify_add_watch(watch_, path_.parent_path().c_str(), gone) >= 0;
        if (!watched) {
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

    std::size_t append(std::string_view bytes) override {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(file_, bytes.data() + written, bytes.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        return written;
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

private:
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

std::unique_ptr<LogFile> LogFile::open(const std::filesystem::path& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (file < 0) return nullptr;
    return std::make_unique<PosixLogFile>(path, file);
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace corvantis::platform
