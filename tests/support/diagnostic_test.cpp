/*
 * Checks how values become diagnostic text, both on one line and spread over several. Two local
 * types stand in for a program's own: each supplies a describe() overload, which to_string and
 * to_multiline reach through the header's Writer, while numbers, strings, optionals, vectors, maps
 * and pairs need nothing from the test. String escaping is also checked alone, through
 * escape_text.
 */
#include "support/diagnostic.hpp"

#include <gtest/gtest.h>

namespace corvantis::diag {
namespace {

struct Point {
    std::uint32_t x;
    std::string label;
};
// The order of the field() calls is the order in the output, so x comes before label in every
// expected text below.
void describe(Writer& w, const Point& p) {
    w.record("Point").field("x", p.x).field("label", p.label);
}

struct Empty {};
void describe(Writer& w, const Empty&) {
    w.record("Empty");
}

TEST(DiagnosticText, EscapesQuotesBackslashesAndControls) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"t\tr\rn\n", "t\\tr\\rn\\n"},
        {std::string("nul\0x", 5), "nul\\u{0}x"},
        {"\x1b[0m", "\\u{1b}[0m"},
        {"\x7f", "\\u{7f}"},
        {"\xc2\x80\xc2\x9f", "\\u{80}\\u{9f}"},
        {"\xc2\xad", "\\u{ad}"},                                   // soft hyphen
        {"\xc2\xa0\xc3\xa9\xc3\xbf", "\xc2\xa0\xc3\xa9\xc3\xbf"},  // nbsp, é, ÿ print as they are
        {"it's", "it's"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_text(c.input), c.expected) << c.input;
}

TEST(DiagnosticForm, SingleLine) {
    EXPECT_EQ(to_string(Point{12, "Hall"}), "Point { x: 12, label: \"Hall\" }");
    EXPECT_EQ(to_string(Empty{}), "Empty");
    EXPECT_EQ(to_string(std::optional<std::string>{}), "None");
    EXPECT_EQ(to_string(std::optional<std::string>{"x"}), "Some(\"x\")");
    EXPECT_EQ(to_string(std::vector<int>{1, 2}), "[1, 2]");
    EXPECT_EQ(to_string(std::vector<int>{}), "[]");
    EXPECT_EQ(to_string(std::map<std::pair<int, int>, bool>{{{9999, 8}, true}}), "{(9999, 8): true}");
}

// Each level adds four spaces: the key's parenthesis stands at 4 and its numbers at 8. The value
// opens on the line that closes the key.
TEST(DiagnosticForm, MultiLineNestsFourSpacesWithTrailingCommas) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, Point> m{{{1, 2}, Point{3, "a"}}};
    EXPECT_EQ(to_multiline(m),
              "{\n"
              "    (\n"
              "        1,\n"
              "        2,\n"
              "    ): Point {\n"
              "        x: 3,\n"
              "        label: \"a\",\n"
              "    },\n"
              "}");
    // An empty list stays on one line here too.
    EXPECT_EQ(to_multiline(std::vector<Point>{}), "[]");
    EXPECT_EQ(to_multiline(std::optional<int>{5}), "Some(\n    5,\n)");
}

}  // namespace
}  // namespace corvantis::diag
