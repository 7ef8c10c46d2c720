#include <csignal>

#include "logging/logger.hpp"
#include "platform/operator_signals.hpp"

namespace corvantis::platform {
namespace {

constexpr int operator_signals[] = {SIGHUP, SIGUSR1, SIGUSR2};

void handle(int signal_number) {
    const auto log = logging::get("corvantis");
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

}  // namespace

void OperatorSignals::ignore() {
    for (const int signal_number : operator_signals) std::signal(signal_number, SIG_IGN);
}

OperatorSignals::OperatorSignals(asio::io_context& io) : signals_(io) {
    for (const int signal_number : operator_signals) signals_.add(signal_number);
    wait();
}

// Asio puts the default action back when the set goes; ignored, a late signal cannot end the exit.
OperatorSignals::~OperatorSignals() {
    asio::error_code ignored;
    signals_.clear(ignored);
    ignore();
}

void OperatorSignals::wait() {
    signals_.async_wait([this](const asio::error_code& error, int signal_number) {
        if (error) return;
        handle(signal_number);
        wait();
    });
}

}  // namespace corvantis::platform
