#include <asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/run.hpp"
#include "cli/arguments.hpp"
#include "cli/check.hpp"
#include "cli/command.hpp"
#include "logging/logger.hpp"
#include "logging/shell_log.hpp"
#include "logging/standard_error.hpp"
#include "platform/process/free_memory.hpp"
#include "platform/process/standard_descriptors.hpp"
#include "platform/service/process_signals.hpp"
#include "platform/service/readiness.hpp"
#include "platform/service/service_shell.hpp"
#include "platform/service/status_report.hpp"

namespace {

// Races the run against the stop request; whichever ends first ends the service.
asio::awaitable<void> top_level_task(corvantis::platform::ShutdownWait shutdown) {
    using namespace asio::experimental::awaitable_operators;
    co_await (shutdown() || corvantis::app::run(corvantis::platform::report_ready, corvantis::platform::report_status));
    corvantis::logging::get("corvantis")->info("Server shutting down");
}

int report_failure(const corvantis::Error& error) {
    corvantis::logging::tell_standard_error(spdlog::level::err, "Error: " + error.text);
    return 1;
}

int run_service() {
    corvantis::platform::keep_freed_memory_for_reuse();
    if (auto logging = corvantis::logging::setup(); !logging) return report_failure(logging.error());
    corvantis::logging::ShellLogger shell_log;
    const auto status = corvantis::platform::run_service(top_level_task, shell_log);
    // The last lines, for a reader of standard output that keeps up; never long, as a stop is prompt.
    corvantis::logging::drain_console(std::chrono::milliseconds(300));
    std::fflush(stdout);
    // Abandoned blocking jobs (a stuck name look-up) may still run: end without waiting for them.
    std::_Exit(status ? *status : report_failure(status.error()));
}

// The arguments after the program's name (none when even that is missing).
std::vector<std::string_view> arguments(int argc, char** argv) {
    if (argc < 1) return {};
    return std::vector<std::string_view>(argv + 1, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
    corvantis::platform::hold_process_signals();
    namespace cli = corvantis::cli;
    corvantis::platform::open_missing_standard_descriptors();
    const auto command = cli::parse_arguments(arguments(argc, argv));
    if (!command) return cli::report_usage_error(command.error(), std::cerr);
    if (!std::holds_alternative<cli::RunService>(*command)) corvantis::platform::release_held_signals();
    if (const auto* check = std::get_if<cli::CheckOptions>(&*command))
        return cli::run_check(*check, std::cout, std::cerr);
    if (std::holds_alternative<cli::ShowVersion>(*command)) return cli::show_version(std::cout);
    if (std::holds_alternative<cli::ShowHelp>(*command)) return cli::show_help(std::cout);
    return run_service();
}
