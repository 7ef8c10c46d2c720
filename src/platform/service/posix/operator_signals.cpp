/*
 * Builds the set of signals the service takes and answers the ones that are not stop requests.
 */
#include "platform/service/posix/operator_signals.hpp"

namespace corvantis::platform {

sigset_t service_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // A signal added to operator_signals is held as well, but needs its own answer below.
    for (const int signal_number : operator_signals) sigaddset(&signals, signal_number);
    return signals;
}

void answer_operator_signal(int signal_number, ShellLog& log) {
    // Callers pass only operator signals: whatever is neither SIGHUP nor SIGUSR1 is logged as
    // SIGUSR2.
    if (signal_number != SIGHUP) {
        log.info(signal_number == SIGUSR1 ? "Received SIGUSR1: nothing to do" : "Received SIGUSR2: nothing to do");
        return;
    }
    if (const auto reopened = log.reopen_file(); !reopened) {
        log.error("Failed to reopen the log file: " + reopened.error().text);
        return;
    }
    log.info("Received SIGHUP: log file reopened");
}

}  // namespace corvantis::platform
