/*
 * Opens a file for shared reading and returns it with its kind and size. The open handle moves
 * into a HandleFile, which the caller reads piece by piece and which closes the handle when
 * destroyed.
 */
#include "platform/open_file.hpp"
#include "platform/win32.hpp"

namespace corvantis::platform {
namespace {

class HandleFile final : public ReadableFile {
public:
    explicit HandleFile(UniqueHandle handle) : handle_(std::move(handle)) {}

    Result<std::size_t> read_some(std::span<char> buffer) override {
        DWORD count = 0;
        // At the end of a disk file ReadFile succeeds with a count of 0, so the caller gets 0
        // bytes and not an error.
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
        // Also taken when GetFileType fails, as it then returns FILE_TYPE_UNKNOWN.
        default: return FileKind::other;
    }
}

}  // namespace

Result<OpenedFile> open_for_reading(const std::string& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    UniqueHandle handle(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return fail(win32_error_text(GetLastError()));
    const FileKind kind = kind_of(handle.get());
    // Stays 0 for pipes and devices, whose size is not asked for.
    LARGE_INTEGER size{};
    if (kind == FileKind::regular && !GetFileSizeEx(handle.get(), &size)) return fail(win32_error_text(GetLastError()));
    // The move leaves the local handle null, so only HandleFile closes it.
    return OpenedFile{std::make_unique<HandleFile>(std::move(handle)), kind, static_cast<std::uint64_t>(size.QuadPart)};
}

}  // namespace corvantis::platform
