#pragma once

#include <string_view>

#include "platform/service_shell.hpp"

namespace corvantis::platform {

// One error event (source "corvantis") in the Windows Event Log, where administrators look first:
// why the run ended by itself, or a fixed text when nothing said why. A failure to write it is
// logged.
void report_to_event_log(std::string_view reason, ShellLog& log);

}  // namespace corvantis::platform
