#include "platform/service/process_signals.hpp"

namespace corvantis::platform {

// Windows sends a service no signals: the service control manager's stop comes to its handler,
// and a failed write just fails.
void hold_process_signals() {}

void release_held_signals() {}

}  // namespace corvantis::platform
