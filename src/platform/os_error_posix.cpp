/*
 * Words system error codes through strerror(), since on POSIX these categories carry errno values.
 */
#include <asio/error.hpp>
#include <cstring>

#include "platform/os_error.hpp"

namespace corvantis {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string io_error_text(const std::error_code& error) {
    // Categories compare by address, not by name, so both are tested.
    if (error.category() == std::system_category() || error.category() == asio::system_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

}  // namespace corvantis
