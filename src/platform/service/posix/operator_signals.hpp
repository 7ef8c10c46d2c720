#pragma once

#include <csignal>

#include "platform/service/service_shell.hpp"

namespace corvantis::platform {

// The signals an operator or logrotate sends besides a stop request. SIGHUP reopens the log
// file; SIGUSR1 and SIGUSR2 are logged and change nothing. None of them ends the service:
// systemd would count such an end as clean and not restart it.
inline constexpr int operator_signals[] = {SIGHUP, SIGUSR1, SIGUSR2};

// The stop signals (SIGTERM, SIGINT) and the operator signals: held back in every thread from the
// start of `main` and taken only by the service shell's signal thread.
sigset_t service_signals();

// On the runtime's thread.
void answer_operator_signal(int signal_number, ShellLog& log);

}  // namespace corvantis::platform
