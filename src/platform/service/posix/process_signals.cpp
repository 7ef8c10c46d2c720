#include "platform/service/process_signals.hpp"

#include <pthread.h>

#include <csignal>

#include "platform/service/posix/operator_signals.hpp"

namespace corvantis::platform {
namespace {

sigset_t& mask_at_start() {
    static sigset_t mask;
    return mask;
}

// Before the libraries' own initialisers run (the TLS libraries', among others), which on a busy
// machine take tens of milliseconds before `main`: only the loader's mapping of the libraries
// comes earlier, where no code of the program can run.
void hold_before_initialisers(int, char**, char**) {
    hold_process_signals();
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const hold_early)(int, char**, char**) = hold_before_initialisers;

}  // namespace

void hold_process_signals() {
    static bool held = false;  // once: the mask at start is the one to give back
    if (held) return;
    held = true;
    const sigset_t signals = service_signals();
    pthread_sigmask(SIG_BLOCK, &signals, &mask_at_start());
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void release_held_signals() {
    pthread_sigmask(SIG_SETMASK, &mask_at_start(), nullptr);
}

}  // namespace corvantis::platform
