#include "support/utf8.hpp"

#include <gtest/gtest.h>

namespace corvantis::utf8 {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedRanges) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac \xf0\x9f\x94\xa5", true},  // three and four byte characters
        {"caf\xe9", false},                       // ISO-8859-1 é
        {"\xc0\xaf", false},                      // overlong
        {"\xe0\x80\xaf", false},                  // overlong three bytes
        {"\xed\xa0\x80", false},                  // surrogate
        {"\xf4\x90\x80\x80", false},              // above U+10FFFF
        {"\xc3", false},                          // cut short
        {"\x80", false},                          // stray continuation
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
}

TEST(Utf8, Latin1BytesBecomeTheirCodePoints) {
    EXPECT_EQ(from_latin1("Caf\xe9 \xff\x80"), "Caf\xc3\xa9 \xc3\xbf\xc2\x80");
    EXPECT_EQ(from_latin1("\xc3\xa9"), "\xc3\x83\xc2\xa9");  // UTF-8 input is decoded byte by byte too
}

TEST(Utf8, CutsNeverInsideACharacter) {
    EXPECT_EQ(cut("ab\xc3\xa9", 3), 2u);
    EXPECT_EQ(cut("ab\xc3\xa9", 4), 4u);
    EXPECT_EQ(cut("\xf0\x9f\x94\xa5x", 3), 0u);
    EXPECT_EQ(valid("a\xe9z"), "a\xef\xbf\xbdz");
}

}  // namespace
}  // namespace corvantis::utf8
