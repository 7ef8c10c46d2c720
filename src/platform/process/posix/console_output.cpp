#include "platform/process/console_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corvantis::platform {

ConsoleOutput::ConsoleOutput(int descriptor) : descriptor_(descriptor) {
    struct stat st {};
    if (fstat(descriptor, &st) != 0) return;  // not connected
    if (S_ISSOCK(st.st_mode)) {
        kind_ = Kind::socket;  // the journal: send() can refuse to wait per call
        return;
    }
    kind_ = Kind::descriptor;
    if (S_ISREG(st.st_mode)) return;  // a file takes every write at once
    // A pipe or terminal: a description of our own, so that non-blocking mode stays ours and
    // does not reach the shell or the other processes that share the original one.
    const std::string own = "/proc/self/fd/" + std::to_string(descriptor);
    const int reopened = open(own.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reopened < 0) return;  // no /proc: writes may wait, as with any plain descriptor
    descriptor_ = reopened;
    owned_ = true;
}

ConsoleOutput::~ConsoleOutput() {
    if (owned_) close(descriptor_);
}

std::size_t ConsoleOutput::write_some(std::string_view bytes) {
    ssize_t written = 0;
    switch (kind_) {
        case Kind::none: return bytes.size();
        case Kind::socket: written = send(descriptor_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL); break;
        case Kind::descriptor: written = write(descriptor_, bytes.data(), bytes.size()); break;
    }
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

bool ConsoleOutput::wait_writable(std::chrono::milliseconds patience) {
    if (kind_ == Kind::none) return true;
    pollfd output{descriptor_, POLLOUT, 0};
    return poll(&output, 1, static_cast<int>(patience.count())) == 1 && (output.revents & POLLOUT) != 0;
}

bool is_journal_stream(int descriptor) {
    const char* stream = std::getenv("JOURNAL_STREAM");  // "device:inode"
    if (stream == nullptr) return false;
    struct stat st {};
    if (fstat(descriptor, &st) != 0) return false;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == stream;
}

}  // namespace corvantis::platform
