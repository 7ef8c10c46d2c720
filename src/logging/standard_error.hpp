#pragma once

#include <spdlog/common.h>

#include <string_view>

namespace corvantis::logging {

// Writes one line to standard error, where what the log cannot hold is told: the log file's own
// failures, the reason the service could not start. On the journal's stream (JOURNAL_STREAM names
// standard error, as under systemd) it carries its priority, "<3>" for an error.
void tell_standard_error(spdlog::level::level_enum level, std::string_view line);

}  // namespace corvantis::logging
