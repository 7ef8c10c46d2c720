#pragma once

#include <string>
#include <system_error>

namespace corvantis {

// "No such file or directory (os error 2)": the message of a C library error number (errno) and the number.
std::string os_error_text(int code);

// The same for an error code of the system category; other categories give their message alone.
std::string io_error_text(const std::error_code& error);

}  // namespace corvantis
