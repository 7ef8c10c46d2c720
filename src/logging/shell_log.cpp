#include "logging/shell_log.hpp"

#include "logging/logger.hpp"

namespace corvantis::logging {

void ShellLogger::info(std::string_view message) {
    get("corvantis")->info(message);
}

void ShellLogger::error(std::string_view message) {
    get("corvantis")->error(message);
}

Result<void> ShellLogger::reopen_file() {
    return logging::reopen_file();
}

}  // namespace corvantis::logging
