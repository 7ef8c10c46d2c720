#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace corvantis::platform {

enum class ReadFailure {
    missing,  // nothing at the path, or a folder on the way is missing
    folder,
    cannot_open,         // no access, a loop of links, ...
    not_a_regular_file,  // a FIFO, device or socket: reading it could block or never end
    too_large,
    cannot_read,
};

struct ReadFileError {
    ReadFailure failure;
    // "No such file or directory (os error 2)", "not a regular file (a FIFO)",
    // "larger than the limit of 1048576 bytes".
    std::string text;
};

// The whole content of the regular file at `path`, as bytes, when it holds at most `max_size`
// bytes. Opening never waits: anything but a regular file is refused, not read.
std::expected<std::string, ReadFileError> read_file(const std::string& path, std::size_t max_size);

}  // namespace corvantis::platform
