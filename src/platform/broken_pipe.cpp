#include "platform/broken_pipe.hpp"

#include <csignal>

namespace corvantis::platform {

void ignore_broken_pipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif  // Windows has no such signal: the write just fails
}

}  // namespace corvantis::platform
