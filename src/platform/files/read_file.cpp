/*
 * Opens the file, refuses it by kind and size, then collects it in pieces of up to 64 KiB until a
 * read gives zero bytes. A failure of the open or of a read becomes a ReadFileError that keeps its
 * text. The limit is checked before and during reading, and content read before a failure is
 * dropped, not returned.
 */
#include "platform/files/read_file.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/files/open_file.hpp"

namespace corvantis::platform {
namespace {

std::string kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::fifo: return "a FIFO";
        case FileKind::character_device: return "a character device";
        case FileKind::block_device: return "a block device";
        case FileKind::socket: return "a socket";
        default: return "an unknown kind of file";
    }
}

std::unexpected<ReadFileError> refuse(ReadFailure failure, std::string text) {
    return std::unexpected(ReadFileError{failure, std::move(text)});
}

std::unexpected<ReadFileError> too_large(std::size_t max_size) {
    return refuse(ReadFailure::too_large, fmt::format("larger than the limit of {} bytes", max_size));
}

ReadFailure open_refusal(OpenFailure::Kind kind) {
    switch (kind) {
        case OpenFailure::missing: return ReadFailure::missing;
        case OpenFailure::folder: return ReadFailure::folder;
        default: return ReadFailure::cannot_open;
    }
}

}  // namespace

std::expected<std::string, ReadFileError> read_file(const std::string& path, std::size_t max_size) {
    auto opened = open_for_reading(path);
    if (!opened) return refuse(open_refusal(opened.error().kind), std::move(opened.error().text));
    if (opened->kind != FileKind::regular) {
        return refuse(ReadFailure::not_a_regular_file, fmt::format("not a regular file ({})", kind_name(opened->kind)));
    }
    // A file of exactly max_size bytes passes. This check also bounds the reservation below.
    if (opened->size > max_size) return too_large(max_size);

    // The size is only a hint: the file may grow while it is read.
    std::string content;
    content.reserve(opened->size);
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const auto count = opened->file->read_some(buffer);
        if (!count) return refuse(ReadFailure::cannot_read, std::move(count.error().text));
        if (*count == 0) return content;
        // content never exceeds max_size, so the subtraction cannot wrap. With a limit of 100 and
        // 90 bytes held, 10 more fit and 11 are refused before they are appended.
        if (*count > max_size - content.size()) return too_large(max_size);
        content.append(buffer.data(), *count);
    }
}

}  // namespace corvantis::platform
