/*
 * Holds the help text as one raw string literal, whose spaces and line breaks are printed exactly
 * as they stand here.
 */
#include "cli/usage.hpp"

namespace corvantis::cli {

// The view refers to a string literal, which lives as long as the program, so a caller may keep
// it.
std::string_view usage_text() {
    // The text starts right behind the opening bracket, so no blank line comes first, and it ends
    // with a line break, so show_help adds none. The exit statuses listed below repeat the values
    // of CheckStatus and of report_usage_error; a change there has to be made here too.
    return R"(Usage: corvantis [--check [--config FILE] [--offline] | --version | --help]

Without arguments corvantis runs the service (on Windows: as the service "corvantis"): it relays
the PO server's alarm and watchdog messages to the REST API and makes the REST API's locations
and categories mirror the definitions file.

  --check          read the settings and the definitions file as the service does, then the REST
                   API's locations and categories, and print the writes a synchronisation would
                   make, one line each, and their counts. Only reads reach the REST API; nothing
                   is logged. Problems go to standard error.
    --config FILE  the settings file to check instead of CORVANTIS_CONFIG_FILE's
    --offline      check the two files only; leave the REST API alone
  --version        print the version of corvantis and of the libraries it runs with
  --help           print this text

Environment:
  CORVANTIS_CONFIG_FILE   path of the settings file (settings.xml)
  CORVANTIS_LOG_LOCATION  folder of the log corvantis.log; the service only

Exit status:
  0  the service stopped on request; --check: the files are sound and the REST API agrees
  1  the service ended by itself (settings, listen address, definitions file); --check: a file
     cannot be read or is malformed, or the REST API cannot be reached or refuses the token;
     an unknown argument
  2  --check: the REST API differs, a synchronisation would write
)";
}

}  // namespace corvantis::cli
