#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "support/error.hpp"

namespace corvantis::platform {

// The log file, open for appending bytes as they are, unbuffered.
class LogFile {
public:
    // Opens or creates the regular file at `path` without ever waiting: anything else standing
    // there (a FIFO, a device, a socket, a folder) is refused with "not a regular file (a FIFO)"
    // and the like; other errors are the system's.
    static Result<std::unique_ptr<LogFile>> open(const std::filesystem::path& path);
    virtual ~LogFile() = default;

    // Appends `bytes` whole or not at all: a write that falls short is taken back. The error is
    // the system's message alone ("No space left on device").
    virtual Result<void> append(std::string_view bytes) = 0;

    // The file's size as the system sees it now.
    virtual std::uint64_t size() const = 0;

    // Whether the path it was opened at still names it: false once it was moved away or
    // deleted, or a link or folder on the way was changed. Cheap enough to ask before every
    // record.
    virtual bool still_named() = 0;

    // The descriptor that turns readable when something happens to a name on the path, so that
    // still_named() need be asked only then; -1 when there is none.
    virtual int watch_descriptor() const = 0;
};

// Renames `from` to `to`, replacing a file already there.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvantis::platform
