#pragma once

#include <string_view>

namespace corvantis::platform {

// Sends a state line ("READY=1", "STOPPING=1") to systemd when NOTIFY_SOCKET is set; otherwise
// does nothing.
void notify_systemd(std::string_view state);

}  // namespace corvantis::platform
