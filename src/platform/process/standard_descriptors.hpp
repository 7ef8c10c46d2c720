#pragma once

namespace corvantis::platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that the process was started without, so
// that no file opened later (the log file, a socket) takes their place and receives what is
// meant for standard output or error.
void open_missing_standard_descriptors();

}  // namespace corvantis::platform
