#include "platform/service/readiness.hpp"

namespace corvantis::platform {

// The service control manager was told "running" when the service started.
void report_ready() {}

// The Windows service status has no text: the log and the Event Log tell.
void report_status(std::string_view) {}

}  // namespace corvantis::platform
