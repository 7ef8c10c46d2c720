/*
 * Turns one delivered signal number into a log record, first reopening the log file when it is
 * SIGHUP.
 */
#include "logging/logger.hpp"
#include "platform/operator_signals.hpp"

namespace corvantis::platform {

void answer_operator_signal(int signal_number) {
    const auto log = logging::get("corvantis");
    // Anything but SIGHUP and SIGUSR1 is reported as SIGUSR2.
    if (signal_number != SIGHUP) {
        log->info("Received {}: nothing to do", signal_number == SIGUSR1 ? "SIGUSR1" : "SIGUSR2");
        return;
    }
    if (const auto reopened = logging::reopen_file(); !reopened) {
        log->error("Failed to reopen the log file: {}", reopened.error().text);
        return;
    }
    log->info("Received SIGHUP: log file reopened");
}

}  // namespace corvantis::platform
