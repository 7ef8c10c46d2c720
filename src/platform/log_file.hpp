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
    // Opens or creates the file at `path`; null on failure (errno tells why).
    static std::unique_ptr<LogFile> open(const std::filesystem::path& path);
    virtual ~LogFile() = default;

    // Appends `bytes`; gives how many were written, fewer on failure (errno tells why).
    virtual std::size_t append(std::string_view bytes) = 0;

    // The file's size as the system sees it now.
    virtual std::uint64_t size() const = 0;

    // Whether the path it was opened at still names it: false once it was moved away or
    // deleted. Cheap enough to ask before every record.
    virtual bool still_named() = 0;
};

// Renames `from` to `to`, replacing a file already there.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvantis::platform
