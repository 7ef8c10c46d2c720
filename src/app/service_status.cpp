/*
 * Keeps the address, the connection count and the last sync's outcome, and builds the status line
 * from them. Each event method changes its own field and then offers the whole line to the spaced
 * report, which decides whether and when it goes out.
 */
#include "app/service_status.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "platform/process/local_time.hpp"

namespace corvantis::app {
namespace {

std::string clock_time(ServiceStatus::Clock::time_point when) {
    const auto local = platform::local_time(ServiceStatus::Clock::to_time_t(when)).fields;
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

// Keeps only the file name for the retry hint: "/data/zeldef.xml" becomes "zeldef.xml".
ServiceStatus::ServiceStatus(asio::any_io_executor executor, std::string definitions_file,
                             std::function<void(std::string_view)> report, std::chrono::milliseconds spacing)
    : definitions_name_(std::filesystem::path(definitions_file).filename().string()),
      report_(std::move(executor), std::move(report), spacing) {}

void ServiceStatus::listening(std::string address) {
    address_ = std::move(address);
    report_if_changed();
}

void ServiceStatus::connection_opened() {
    ++connections_;
    report_if_changed();
}

void ServiceStatus::connection_closed() {
    // The count is unsigned: going below 0 would wrap to a huge number.
    if (connections_ > 0) --connections_;
    report_if_changed();
}

void ServiceStatus::sync_ended(Clock::time_point when, std::optional<std::string> failure) {
    last_sync_ = failure ? fmt::format("last sync {} failed: {}; edit or touch {} to retry", clock_time(when), *failure,
                                       definitions_name_)
                         : fmt::format("last sync {} succeeded", clock_time(when));
    report_if_changed();
}

std::string ServiceStatus::line() const {
    std::string line = address_.empty() ? "starting" : "listening on " + address_;
    line += fmt::format("; {} PO connection{}", connections_, connections_ == 1 ? "" : "s");
    if (!last_sync_.empty()) line += "; " + last_sync_;
    return line;
}

// The comparison is made in SpacedReport, against the line sent last: a connection that opens and
// closes within one spacing may cause no report.
void ServiceStatus::report_if_changed() {
    report_.send(line());
}

}  // namespace corvantis::app
