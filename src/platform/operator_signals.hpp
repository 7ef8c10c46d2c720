#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

namespace corvantis::platform {

// The signals an operator or logrotate sends besides a stop request. SIGHUP reopens the log
// file; SIGUSR1 and SIGUSR2 are logged and change nothing. None of them ends the service:
// systemd would count such an end as clean and not restart it.
class OperatorSignals {
public:
    // Until the runtime exists, the signals are ignored.
    static void ignore();

    explicit OperatorSignals(asio::io_context& io);
    ~OperatorSignals();
    OperatorSignals(const OperatorSignals&) = delete;
    OperatorSignals& operator=(const OperatorSignals&) = delete;

private:
    void wait();

    asio::signal_set signals_;
};

}  // namespace corvantis::platform
