#pragma once

#include <ostream>

#include "support/error.hpp"

namespace corvantis::cli {

// `corvantis --version`; exit status 0.
int show_version(std::ostream& out);

// `corvantis --help`; exit status 0.
int show_help(std::ostream& out);

// A command line that does not parse: the error and a hint; exit status 1.
int report_usage_error(const Error& error, std::ostream& err);

}  // namespace corvantis::cli
