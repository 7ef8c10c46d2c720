#pragma once

namespace corvantis::platform {

// The first thing `main` does, before any library, thread or log is set up: the stop and
// operator signals are held back until the service shell's signal thread takes them, so a
// SIGTERM a moment after the start is a clean stop and a SIGHUP a reopen, never an end by the
// default action. A write refused for a closed pipe or the file size limit then fails with an
// error instead of ending the process (SIGPIPE and SIGXFSZ are ignored).
void hold_process_signals();

// Lets the held signals through again, for the command-line tools, which a stop signal ends as
// it ends any tool.
void release_held_signals();

}  // namespace corvantis::platform
