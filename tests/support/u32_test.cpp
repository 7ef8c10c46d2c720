/*
 * Checks parse_u32 from this header, whose error carries a finished message in its text member.
 * One test goes through texts that must give a number, the other through texts that must fail,
 * with the exact message for each.
 */
#include "support/u32.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvantis {
namespace {

TEST(ParseU32, AcceptsDigitsWithOptionalPlus) {
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"0", 0}, {"+30", 30}, {"007", 7}, {"+0000000000004294967295", 4294967295U}};
    for (const auto& [text, value] : cases) {
        const auto parsed = parse_u32(text);
        // ASSERT leaves the test at the first refusal, because reading *parsed without a value is
        // undefined behaviour.
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().text;
        EXPECT_EQ(*parsed, value) << text;
    }
}

TEST(ParseU32, RejectsEverythingElse) {
    // The "ParseIntError: " prefix is part of the text compared, so changing it breaks each of
    // these cases.
    const std::string invalid = "ParseIntError: invalid digit found in string";
    const std::string too_large = "ParseIntError: number too large to fit in target type";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "ParseIntError: cannot parse integer from empty string"},
        {"+", invalid},
        {"-0", invalid},
        {"++1", invalid},
        {" 12", invalid},
        {"1 2", invalid},
        {"12a", invalid},
        {"\xD9\xA1", invalid},  // a non-ASCII digit
        {"4294967296", too_large},
        {"99999999999999999999999", too_large},
        // Checked digit by digit: the overflow comes before the bad character.
        {"99999999999x", too_large},
        {"x99999999999", invalid},
    };
    for (const auto& [text, error] : cases) {
        const auto parsed = parse_u32(text);
        // This must stop the test as well: error() may only be read when no value is held.
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().text, error) << text;
    }
}

}  // namespace
}  // namespace corvantis
