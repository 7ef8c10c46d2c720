#include "platform/process/os_error.hpp"

#include <asio/error.hpp>
#include <cstring>

namespace corvantis {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string io_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == asio::system_category()) {
#ifdef _WIN32
        // Win32 and Winsock codes, not errno: asio's category has the system's message for them.
        return asio::system_category().message(error.value()) + " (os error " + std::to_string(error.value()) + ")";
#else
        return os_error_text(error.value());
#endif
    }
    return error.message();
}

}  // namespace corvantis
