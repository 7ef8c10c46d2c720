/*
 * Puts STATUS= before the given text and sends both to systemd as one message.
 */
#include "platform/service/status_report.hpp"

#include <string>

#include "platform/service/posix/systemd_notify.hpp"

namespace corvantis::platform {

void report_status(std::string_view line) {
    std::string state = "STATUS=";
    // Must be a single line: systemd reads a line break as the start of another assignment.
    state += line;
    notify_systemd(state);
}

}  // namespace corvantis::platform
