/*
 * Checks how the command line becomes one of four commands: run the service, check, show the
 * version or show the help. One table lists accepted argument lists with the expected command, the
 * other lists mistakes with their exact messages. The arguments come without the program name, so
 * an empty list means running the service.
 */
#include "cli/arguments.hpp"

#include <gtest/gtest.h>

namespace corvantis::cli {
namespace {

// The views point at string literals, which outlive the table.
struct Case {
    std::vector<std::string_view> arguments;
    Command expected;
};

// Two commands are equal if they are of the same kind and, for a check, have the same options; the
// other kinds are compared by kind alone.
bool same(const Command& a, const Command& b) {
    if (a.index() != b.index()) return false;
    const auto* check_a = std::get_if<CheckOptions>(&a);
    const auto* check_b = std::get_if<CheckOptions>(&b);
    // The kinds match by now, so if one pointer is set the other is too, and testing `check_a`
    // covers both.
    return check_a == nullptr || (check_a->config_file == check_b->config_file && check_a->offline == check_b->offline);
}

TEST(ParseArguments, CommandsAndTheirOptions) {
    // Options may stand before or after --check. The argument after --config is taken as the file
    // name even if it looks like an option, so "--offline" there leaves the offline flag false.
    const std::vector<Case> cases = {
        {{}, RunService{}},
        {{"--check"}, CheckOptions{}},
        {{"--check", "--offline"}, CheckOptions{std::nullopt, true}},
        {{"--config", "/etc/s.xml", "--check"}, CheckOptions{"/etc/s.xml", false}},
        {{"--check", "--config=/etc/s.xml", "--offline"}, CheckOptions{"/etc/s.xml", true}},
        {{"--check", "--config", "--offline"}, CheckOptions{"--offline", false}},  // a file may have any name
        {{"--version"}, ShowVersion{}},
        {{"--help"}, ShowHelp{}},
        {{"-h"}, ShowHelp{}},
    };
    for (const auto& c : cases) {
        const auto command = parse_arguments(c.arguments);
        ASSERT_TRUE(command) << ::testing::PrintToString(c.arguments) << ": " << command.error().text;
        EXPECT_TRUE(same(*command, c.expected)) << ::testing::PrintToString(c.arguments);
    }
}

TEST(ParseArguments, MistakesAreNamed) {
    // Repeating --check is refused just like mixing two commands. An empty name after "--config="
    // counts as none given, and --offline alone is an error instead of starting the service.
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{"--chek"}, "unknown argument '--chek'"},
        {{"--check", "extra"}, "unknown argument 'extra'"},
        {{""}, "unknown argument ''"},
        {{"--check", "--config"}, "--config needs a file name"},
        {{"--check", "--config="}, "--config needs a file name"},
        {{"--check", "--config", "a", "--config", "b"}, "--config given twice"},
        {{"--check", "--version"}, "give only one of --check, --version and --help"},
        {{"--check", "--check"}, "give only one of --check, --version and --help"},
        {{"--offline"}, "--config and --offline go with --check only"},
        {{"--version", "--config", "a"}, "--config and --offline go with --check only"},
    };
    for (const auto& [arguments, error] : cases) {
        const auto command = parse_arguments(arguments);
        ASSERT_FALSE(command) << ::testing::PrintToString(arguments);
        EXPECT_EQ(command.error().text, error);
    }
}

}  // namespace
}  // namespace corvantis::cli
