/*
 * Blocks the service signals and ignores two others, then on request restores the signal mask
 * saved when the blocking began.
 */
#include <pthread.h>

#include <csignal>

#include "platform/operator_signals.hpp"
#include "platform/process_signals.hpp"

namespace corvantis::platform {
namespace {

sigset_t& mask_at_start() {
    static sigset_t mask;
    return mask;
}

}  // namespace

void hold_process_signals() {
    const sigset_t held = service_signals();
    // Threads created afterwards inherit this mask. A second call would save the already blocked
    // mask.
    pthread_sigmask(SIG_BLOCK, &held, &mask_at_start());
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void release_held_signals() {
    pthread_sigmask(SIG_SETMASK, &mask_at_start(), nullptr);
}

}  // namespace corvantis::platform
