/*
 * Appends to a log file through an unbuffered C stream that the object owns and closes, and
 * replaces one file with another. An append that writes only some of its bytes reports the error
 * and tries to cut that part off again, so that no half entry stays.
 */
#include "platform/files/log_file.hpp"

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process/os_error.hpp"
#include "platform/process/windows/win32.hpp"

namespace corvantis::platform {
namespace {

class WindowsLogFile final : public LogFile {
public:
    // Without a buffer the bytes go to the file during fwrite, so a failure shows in that same
    // append and the file length already includes them.
    explicit WindowsLogFile(std::FILE* file) : file_(file) { std::setvbuf(file_, nullptr, _IONBF, 0); }
    ~WindowsLogFile() override { std::fclose(file_); }
    WindowsLogFile(const WindowsLogFile&) = delete;
    WindowsLogFile& operator=(const WindowsLogFile&) = delete;

    Result<void> append(std::string_view bytes) override {
        const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::clearerr(file_);
        if (written == bytes.size()) return {};
        const int error = errno;
        // With 100 bytes before and 30 of 50 written, the length is 130 and is cut back to 100.
        // The error is saved first, since these calls can change errno.
        if (written > 0) _chsize_s(_fileno(file_), _filelengthi64(_fileno(file_)) - static_cast<__int64>(written));
        return fail(std::strerror(error));
    }

    std::uint64_t size() const override {
        const auto size = _filelengthi64(_fileno(file_));
        return size < 0 ? 0 : static_cast<std::uint64_t>(size);
    }

    // An open file is neither moved nor deleted on Windows: it is locked while the service writes it.
    bool still_named() override { return true; }
    int watch_descriptor() const override { return -1; }

private:
    std::FILE* file_;
};

}  // namespace

Result<std::unique_ptr<LogFile>> LogFile::open(const std::filesystem::path& path) {
    std::FILE* file = _wfopen(path.c_str(), L"ab");
    if (file == nullptr) return fail(os_error_text(errno));
    return std::make_unique<WindowsLogFile>(file);
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return fail(win32_error_text(GetLastError()));
    }
    return {};
}

}  // namespace corvantis::platform
