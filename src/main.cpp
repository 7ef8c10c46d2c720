#include <asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"
#include "logging/logger.hpp"
#include "platform/broken_pipe.hpp"
#include "platform/readiness.hpp"
#include "platform/service_shell.hpp"

namespace {

// Races the run against the stop request; whichever ends first ends the service.
asio::awaitable<void> top_level_task(corvantis::platform::ShutdownWait shutdown) {
    using namespace asio::experimental::awaitable_operators;
    co_await (shutdown() || corvantis::app::run(corvantis::platform::report_ready));
    corvantis::logging::get("corvantis")->info("Server shutting down");
}

int report_failure(const corvantis::Error& error) {
    std::fprintf(stderr, "Error: %s\n", error.text.c_str());
    return 1;
}

}  // namespace

int main() {
    corvantis::platform::ignore_broken_pipe();
    if (auto logging = corvantis::logging::setup(); !logging) return report_failure(logging.error());
    const auto status = corvantis::platform::run_service(top_level_task);
    std::fflush(stdout);
    // Abandoned blocking jobs (a stuck name look-up) may still run: end without waiting for them.
    std::_Exit(status ? *status : report_failure(status.error()));
}
