#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/service/service_shell.hpp"

namespace corvantis::platform {

// One error event (source "corvantis") in the Windows Event Log, where administrators look first:
// why the run ended by itself, or a fixed text when nothing said why. A failure to write it is
// logged.
void report_to_event_log(std::string_view reason, ShellLog& log);

// What the event carries. netmsg.dll's message 3299 is "%1 %2 %3 %4 %5 %6 %7 %8 %9": the reason
// fills the first insertion string and the other eight are empty, else Event Viewer shows their
// markers as they are.
std::array<std::wstring, 9> event_insertion_strings(std::string_view reason);

}  // namespace corvantis::platform
