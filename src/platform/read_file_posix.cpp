/*
 * Reads a whole file into a string through a descriptor that is closed on each way out, errors
 * included.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace corvantis::platform {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor twice.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Result<std::string> read_file(const std::string& path) {
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(os_error_text(errno));
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t count = read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            // A signal interrupted the read before it delivered data, so it is tried again.
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // Only 0 means the end; a short read does not. A 10000-byte file may come as 8192, 1808
        // and 0.
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

}  // namespace corvantis::platform
