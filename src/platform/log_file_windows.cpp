#include <io.h>

#include "platform/log_file.hpp"
#include "platform/win32.hpp"

namespace corvantis::platform {

std::FILE* open_for_append(const std::filesystem::path& path) {
    return _wfopen(path.c_str(), L"ab");
}

std::uint64_t file_size(std::FILE* file) {
    const auto size = _filelengthi64(_fileno(file));
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// An open file is neither moved nor deleted on Windows: it is locked while the service writes it.
bool names_open_file(const std::filesystem::path&, std::FILE*) {
    return true;
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return fail(win32_error_text(GetLastError()));
    }
    return {};
}

}  // namespace corvantis::platform
