#pragma once

#include <string_view>

namespace corvantis::platform {

// Tells the service manager that the service is ready, once its listener accepts connections:
// systemd's READY=1 (a start that fails before this point then fails `systemctl start`).
void report_ready();

// Tells the service manager the service's state in a line of its own words: systemd's STATUS=,
// which `systemctl status` shows.
void report_status(std::string_view line);

}  // namespace corvantis::platform
