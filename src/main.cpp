#include <asio/experimental/awaitable_operators.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"
#include "logger.hpp"
#include "platform/service_shell.hpp"

namespace {

// Races the run against the stop request; whichever ends first ends the service.
asio::awaitable<void> top_level_task(corvantis::platform::ShutdownWait shutdown) {
    using namespace asio::experimental::awaitable_operators;
    co_await (shutdown() || corvantis::app::run());
    corvantis::logging::get("corvantis")->info("Server shutting down");
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);  // a closed standard output or peer must not end the process
    if (auto logging = corvantis::logging::setup(); !logging) {
        std::fprintf(stderr, "Error: %s\n", logging.error().text.c_str());
        return 1;
    }
    const int status = corvantis::platform::run_service(top_level_task);
    std::fflush(stdout);
    // Abandoned blocking jobs (a stuck name look-up) may still run: end without waiting for them.
    std::_Exit(status);
}
