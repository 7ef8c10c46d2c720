#include "platform/service/readiness.hpp"

namespace corvantis::platform {

// The service control manager was told "running" when the service started.
void report_ready() {}

// The control handler tells the service control manager "stop pending" itself.
void report_stopping() {}

}  // namespace corvantis::platform
