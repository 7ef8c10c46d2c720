/*
 * Opens a path for reading without blocking and returns the open file with its kind and size, both
 * taken from one fstat of the descriptor. Failures are sorted into missing, folder and other. The
 * descriptor belongs to the returned object, which closes it when destroyed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/open_file.hpp"
#include "platform/process/os_error.hpp"

namespace corvantis::platform {
namespace {

class DescriptorFile final : public ReadableFile {
public:
    explicit DescriptorFile(int fd) : fd_(fd) {}
    ~DescriptorFile() override { close(fd_); }
    // A copy would close the same descriptor a second time.
    DescriptorFile(const DescriptorFile&) = delete;
    DescriptorFile& operator=(const DescriptorFile&) = delete;

    int fd() const { return fd_; }

    Result<std::size_t> read_some(std::span<char> buffer) override {
        for (;;) {
            const ssize_t count = read(fd_, buffer.data(), buffer.size());
            if (count >= 0) return static_cast<std::size_t>(count);
            // A read interrupted by a signal before it brought any bytes is simply repeated.
            if (errno != EINTR) return fail(os_error_text(errno));
        }
    }

private:
    int fd_;
};

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISFIFO(mode)) return FileKind::fifo;
    if (S_ISCHR(mode)) return FileKind::character_device;
    if (S_ISBLK(mode)) return FileKind::block_device;
    if (S_ISSOCK(mode)) return FileKind::socket;
    return FileKind::other;
}

std::unexpected<OpenFailure> open_failure(int error) {
    // ENOTDIR: something on the way is there but is not a folder, so nothing can stand at the
    // path.
    const bool missing = error == ENOENT || error == ENOTDIR;
    return std::unexpected(OpenFailure{missing ? OpenFailure::missing : OpenFailure::other, os_error_text(error)});
}

}  // namespace

std::expected<OpenedFile, OpenFailure> open_for_reading(const std::string& path) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; what was opened is checked
    // on the descriptor itself, so a rename between a check and the open changes nothing.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return open_failure(errno);
    auto file = std::make_unique<DescriptorFile>(fd);
    struct stat status {};
    // The failure is built from errno before `file` is destroyed, so its close cannot change the
    // error.
    if (fstat(file->fd(), &status) != 0) return open_failure(errno);
    // A read-only open of a folder succeeds, so it is turned away here.
    if (S_ISDIR(status.st_mode)) return std::unexpected(OpenFailure{OpenFailure::folder, os_error_text(EISDIR)});
    return OpenedFile{std::move(file), kind_of(status.st_mode), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace corvantis::platform
