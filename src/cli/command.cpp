/*
 * Writes the version lines, the help text or a usage error to the caller's stream and returns the
 * exit status to use.
 */
#include "cli/command.hpp"

#include "cli/usage.hpp"
#include "cli/version.hpp"

namespace corvantis::cli {

int show_version(std::ostream& out) {
    for (const auto& line : version_lines()) out << line << '\n';
    return 0;
}

int show_help(std::ostream& out) {
    out << usage_text();
    return 0;
}

int report_usage_error(const Error& error, std::ostream& err) {
    err << "corvantis: " << error.text << "\nTry 'corvantis --help'.\n";
    return 1;
}

}  // namespace corvantis::cli
