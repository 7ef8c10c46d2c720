#pragma once

namespace corvantis::platform {

// Tells the service manager that the service is ready, once its listener accepts connections:
// systemd's READY=1 (a start that fails before this point then fails `systemctl start`).
void report_ready();

// Tells the service manager that the service is stopping: systemd's STOPPING=1.
void report_stopping();

}  // namespace corvantis::platform
