/*
 * Turns the argument list into one Command in two passes. The first, collect, reads from left to
 * right and notes what was given; the second, parse_arguments, judges the combination and picks
 * the alternative of the variant. Errors travel as Result values and the first one ends the work.
 */
#include "cli/arguments.hpp"

#include <fmt/format.h>

namespace corvantis::cli {
namespace {

constexpr std::string_view config_assignment = "--config=";

// What the arguments say, before they are checked against each other.
struct Given {
    // Repeats are kept, so "--help --help" counts as two commands and is refused.
    std::vector<std::string_view> commands;
    std::optional<std::string> config_file;
    bool offline = false;
};

Result<void> take_config_file(Given& given, std::string_view file) {
    if (given.config_file) return fail("--config given twice");
    if (file.empty()) return fail("--config needs a file name");
    given.config_file = std::string(file);
    return {};
}

Result<Given> collect(const std::vector<std::string_view>& arguments) {
    Given given;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const auto argument = *it;
        Result<void> taken;
        if (argument == "--check" || argument == "--version" || argument == "--help" || argument == "-h") {
            given.commands.push_back(argument);
        } else if (argument == "--offline") {
            given.offline = true;
        } else if (argument == "--config") {
            // The increment steps onto the file name, and the loop's own increment then passes it.
            // A trailing --config yields an empty view, which take_config_file refuses just as it
            // does "--config=".
            taken = take_config_file(given, std::next(it) == arguments.end() ? std::string_view() : *++it);
        } else if (argument.starts_with(config_assignment)) {
            taken = take_config_file(given, argument.substr(config_assignment.size()));
        } else {
            taken = fail(fmt::format("unknown argument '{}'", argument));
        }
        if (!taken) return std::unexpected(taken.error());
    }
    return given;
}

}  // namespace

Result<Command> parse_arguments(const std::vector<std::string_view>& arguments) {
    auto given = collect(arguments);
    if (!given) return std::unexpected(given.error());
    if (given->commands.size() > 1) return fail("give only one of --check, --version and --help");
    const auto command = given->commands.empty() ? std::string_view() : given->commands.front();
    if (command == "--check") return CheckOptions{std::move(given->config_file), given->offline};
    // Tested before the other commands are told apart, so that "--version --offline" fails and so
    // does "--offline" alone.
    if (given->config_file || given->offline) return fail("--config and --offline go with --check only");
    if (command == "--version") return ShowVersion{};
    if (command.empty()) return RunService{};
    // Only --help and -h are left here.
    return ShowHelp{};
}

}  // namespace corvantis::cli
