#pragma once

namespace corvantis::platform {

// A write to a closed standard output or peer must fail with an error, not end the process.
void ignore_broken_pipe();

}  // namespace corvantis::platform
