#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "support/error.hpp"

namespace corvantis::platform {

enum class FileKind { regular, fifo, character_device, block_device, socket, other };

// An open file, read from its start.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // The count of bytes read into `buffer`; 0 at the end of the file.
    virtual Result<std::size_t> read_some(std::span<char> buffer) = 0;
};

// Why a path could not be opened; the text is the system's message.
struct OpenFailure {
    enum Kind {
        missing,  // nothing at the path, or a folder on the way is missing
        folder,
        other,  // no access, a loop of links, a path too long, ...
    };
    Kind kind;
    std::string text;
};

struct OpenedFile {
    std::unique_ptr<ReadableFile> file;
    FileKind kind;
    std::uint64_t size;  // as the file system reports it; the content may differ
};

// Opens `path` for reading without waiting for a writer or a device, sharing it with editors
// that write, rename or delete it meanwhile. A folder is not opened.
std::expected<OpenedFile, OpenFailure> open_for_reading(const std::string& path);

}  // namespace corvantis::platform
