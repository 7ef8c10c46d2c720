/*
 * Opens a path for shared reading and asks the open handle, not the path, for its kind and size,
 * so that both belong to the file that is read later. The handle then moves into the returned file
 * object, whose reads use it. A failed open is sorted into missing, folder or other, with the
 * system's text.
 */
#include "platform/files/open_file.hpp"
#include "platform/process/windows/win32.hpp"

namespace corvantis::platform {
namespace {

class HandleFile final : public ReadableFile {
public:
    explicit HandleFile(UniqueHandle handle) : handle_(std::move(handle)) {}

    // Zero bytes with success mean the end of a regular file. The size is passed as a DWORD, so
    // the buffer must be smaller than 4 GiB.
    Result<std::size_t> read_some(std::span<char> buffer) override {
        DWORD count = 0;
        if (!ReadFile(handle_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
            return fail(win32_error_text(GetLastError()));
        }
        return static_cast<std::size_t>(count);
    }

private:
    UniqueHandle handle_;
};

FileKind kind_of(HANDLE handle) {
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK: return FileKind::regular;
        case FILE_TYPE_PIPE: return FileKind::fifo;
        case FILE_TYPE_CHAR: return FileKind::character_device;
        default: return FileKind::other;
    }
}

// Takes the error as a value because the calls in here can replace the thread's last error.
std::unexpected<OpenFailure> open_failure(const std::string& path, DWORD error) {
    OpenFailure::Kind kind = OpenFailure::other;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) kind = OpenFailure::missing;
    // A folder refuses the open as access denied.
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        kind = OpenFailure::folder;
    }
    return std::unexpected(OpenFailure{kind, win32_error_text(error)});
}

}  // namespace

std::expected<OpenedFile, OpenFailure> open_for_reading(const std::string& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    UniqueHandle handle(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return open_failure(path, GetLastError());
    const FileKind kind = kind_of(handle.get());
    LARGE_INTEGER size{};
    // Only a disk file is asked for its size; the other kinds keep 0.
    if (kind == FileKind::regular && !GetFileSizeEx(handle.get(), &size)) return open_failure(path, GetLastError());
    return OpenedFile{std::make_unique<HandleFile>(std::move(handle)), kind, static_cast<std::uint64_t>(size.QuadPart)};
}

}  // namespace corvantis::platform
