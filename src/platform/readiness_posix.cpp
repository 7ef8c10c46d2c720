/*
 * Reports readiness to systemd by sending READY=1 through notify_systemd.
 */
#include "platform/readiness.hpp"
#include "platform/systemd_notify.hpp"

namespace corvantis::platform {

void report_ready() {
    notify_systemd("READY=1");
}

}  // namespace corvantis::platform
