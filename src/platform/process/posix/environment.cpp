/*
 * Copies a variable's bytes unconverted; one set to nothing gives an empty string, not nullopt.
 */
#include "platform/process/environment.hpp"

#include <cstdlib>

namespace corvantis::platform {

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return value;
}

}  // namespace corvantis::platform
