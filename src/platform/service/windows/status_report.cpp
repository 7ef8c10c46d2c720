#include "platform/service/status_report.hpp"

namespace corvantis::platform {

// The Windows service status has no text: the log and the Event Log tell.
void report_status(std::string_view) {}

}  // namespace corvantis::platform
