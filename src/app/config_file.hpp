#pragma once

#include <string>

#include "support/error.hpp"

namespace corvantis::app {

// The whole settings file as UTF-8 text. Errors: "No such file or directory (os error 2)" and
// the like, "not a regular file (a FIFO)", "larger than the limit of 1048576 bytes", or "stream
// did not contain valid UTF-8".
Result<std::string> read_config_file(const std::string& path);

}  // namespace corvantis::app
