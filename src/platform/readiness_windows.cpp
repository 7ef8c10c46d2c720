#include "platform/readiness.hpp"

namespace corvantis::platform {

// The service control manager was told "running" when the service started.
void report_ready() {}

}  // namespace corvantis::platform
