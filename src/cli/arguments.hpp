#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"

namespace corvantis::cli {

// No arguments: the service itself.
struct RunService {};

// --check [--config FILE] [--offline]
struct CheckOptions {
    std::optional<std::string> config_file;  // else CORVANTIS_CONFIG_FILE
    bool offline = false;                    // no REST API calls
};

struct ShowVersion {};
struct ShowHelp {};

using Command = std::variant<RunService, CheckOptions, ShowVersion, ShowHelp>;

// The command of a command line, without the program name. One command at most; --config (also
// as --config=FILE) and --offline only with --check. Errors are one line for the operator, such
// as "unknown argument '--chek'".
Result<Command> parse_arguments(const std::vector<std::string_view>& arguments);

}  // namespace corvantis::cli
