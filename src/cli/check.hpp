#pragma once

#include <ostream>

#include "cli/arguments.hpp"

namespace corvantis::cli {

// Exit statuses of `corvantis --check`.
enum CheckStatus : int {
    check_sound = 0,           // settings and definitions sound, the REST API agrees
    check_failed = 1,          // a file unreadable or malformed, the REST API unreachable or refusing
    check_plan_not_empty = 2,  // a synchronisation would write
};

// Reads the settings and the definitions file as the service does, then (unless offline) the
// REST API's two lists, and prints the writes a synchronisation would make. Only GETs reach the
// REST API and nothing is logged: the report goes to `out`, problems to `err`, in the service's
// own words.
CheckStatus run_check(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace corvantis::cli
