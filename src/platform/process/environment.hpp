#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis::platform {

// The value of an environment variable as UTF-8, or nothing when it is not set. Windows reads it
// wide: the ANSI code page would garble a folder such as "C:\ProgramData\Объект".
std::optional<std::string> environment_variable(const std::string& name);

// A path from UTF-8 text: on Windows converted to UTF-16, never through the ANSI code page.
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace corvantis::platform
