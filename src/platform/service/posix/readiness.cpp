/*
 * Tells systemd that the service is ready or stopping, one state line each.
 */
#include "platform/service/readiness.hpp"

#include "platform/service/posix/systemd_notify.hpp"

namespace corvantis::platform {

void report_ready() {
    notify_systemd("READY=1");
}

void report_stopping() {
    notify_systemd("STOPPING=1");
}

}  // namespace corvantis::platform
