#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "support/error.hpp"

namespace corvantis::logging {

// Builds the log file and standard output appenders from CORVANTIS_LOG_LOCATION.
Result<void> setup();

// Closes the log file and opens it again at its path, creating folder and file when they are
// gone (logrotate's `create`, then SIGHUP).
Result<void> reopen_file();

// The descriptor that turns readable when something happens to a name on the log file's path
// (-1: none), for an event loop to wait on; it then calls look_at_file_path(), which lets a moved
// or deleted file go at once rather than at the next record.
int file_watch_descriptor();
void look_at_file_path();

// Gives standard output what still waits for it, waiting at most `patience`: at the process's end.
void drain_console(std::chrono::milliseconds patience);

// The logger of one target, e.g. "corvantis::app"; Info and above are written.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Extra destinations: tests' captures, the shell's last Error record.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace corvantis::logging
