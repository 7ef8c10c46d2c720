#pragma once

#include <string>

#include "support/error.hpp"

namespace corvantis::platform {

// The whole content of a file, as bytes; the error is the system's ("... (os error 2)"). On Windows
// the file is shared for reading, writing and deletion while it is read.
Result<std::string> read_file(const std::string& path);

}  // namespace corvantis::platform
