#include "platform/process/environment.hpp"

#include "platform/process/windows/win32.hpp"

namespace corvantis::platform {

// GetEnvironmentVariableW, not _wgetenv: a program with a narrow main gets its wide CRT copy of
// the environment converted from the ANSI one.
std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (size == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (size < value.size()) {
            value.resize(size);
            return narrow(value);
        }
        value.resize(size);  // the size needed, with its terminating zero
    }
}

}  // namespace corvantis::platform
