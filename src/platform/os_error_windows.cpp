#include <asio/error.hpp>
#include <cstring>

#include "platform/os_error.hpp"

namespace corvantis {

// Codes of the C runtime (errno), as from _wfopen.
std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Win32 and Winsock codes: asio's category gives the system's own message (FormatMessage).
std::string io_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == asio::system_category()) {
        return asio::system_category().message(error.value()) + " (os error " + std::to_string(error.value()) + ")";
    }
    return error.message();
}

}  // namespace corvantis
