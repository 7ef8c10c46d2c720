#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/spaced_report.hpp"

namespace corvantis::app {

// What an operator asks first, kept as one line for the service manager (`systemctl status`):
//   "listening on 127.0.0.1:5000; 1 PO connection; last sync 14:02:11 succeeded"
//   "...; last sync 14:02:11 failed: Failed to get locations: ...; edit or touch zeldef.xml to retry"
// The line is handed to `report` when it changes, never per message and at most once per
// `spacing` (1,000 connections a second make one datagram a second to the service manager); the
// last state is always sent.
class ServiceStatus {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::milliseconds default_spacing = std::chrono::seconds(1);

    ServiceStatus(asio::any_io_executor executor, std::string definitions_file,
                  std::function<void(std::string_view)> report, std::chrono::milliseconds spacing = default_spacing);

    void listening(std::string address);
    void connection_opened();
    void connection_closed();
    // `failure`: the update's error text; none when it succeeded.
    void sync_ended(Clock::time_point when, std::optional<std::string> failure);

    std::string line() const;

private:
    void report_if_changed();

    std::string definitions_name_;
    SpacedReport report_;
    std::string address_;
    std::size_t connections_ = 0;
    std::string last_sync_;
};

}  // namespace corvantis::app
