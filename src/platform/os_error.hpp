#pragma once

#include <string>
#include <system_error>

namespace corvantis {

// "No such file or directory (os error 2)": the operating system's message and its code.
std::string os_error_text(int code);

// The same for an error code of the system category; other categories give their message alone.
std::string io_error_text(const std::error_code& error);

}  // namespace corvantis
