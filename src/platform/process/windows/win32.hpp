#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace corvantis::platform {

// UTF-8 <-> UTF-16 for the wide Windows calls.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// "The system cannot find the file specified. (os error 2)".
std::string win32_error_text(DWORD code);

// Closes a kernel handle when it goes out of scope.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~UniqueHandle() {
        if (valid()) CloseHandle(handle_);
    }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&&) = delete;

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace corvantis::platform
