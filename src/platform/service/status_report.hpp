#pragma once

#include <string_view>

namespace corvantis::platform {

// Tells the service manager the service's state in a line of its own words: systemd's STATUS=,
// which `systemctl status` shows.
void report_status(std::string_view line);

}  // namespace corvantis::platform
