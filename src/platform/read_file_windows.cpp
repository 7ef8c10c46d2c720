#include "platform/read_file.hpp"
#include "platform/win32.hpp"

namespace corvantis::platform {

Result<std::string> read_file(const std::string& path) {
    // Editors may write, rename or delete the file while it is read.
    const UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail(win32_error_text(GetLastError()));
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr))
            return fail(win32_error_text(GetLastError()));
        if (count == 0) break;
        text.append(buffer, count);
    }
    return text;
}

}  // namespace corvantis::platform
