/*
 * Runs one table of texts through parse_u32, pairing each with the number or the U32Error it must
 * give. The accepted range ends at 4294967295, and one more is TooLarge. One error's message text
 * is checked at the end.
 */
#include "support/parse_u32.hpp"

#include <gtest/gtest.h>

namespace corvantis {
namespace {

TEST(ParseU32, AcceptsDigitsWithOptionalPlus) {
    // Length alone doesn't decide overflow: 29 digits pass when the leading ones are zeros. A lone
    // plus counts as InvalidDigit, since Empty is kept for the empty text, and a minus is refused
    // even before 0. In "99999999999x" the tenth 9 already exceeds the range, before the x is
    // reached.
    const struct {
        std::string_view text;
        std::expected<std::uint32_t, U32Error> expected;
    } cases[] = {
        {"0", 0u},
        {"5", 5u},
        {"+05", 5u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"+4294967295", 4294967295u},
        {"00000000000000000004294967295", 4294967295u},
        {"", std::unexpected(U32Error::Empty)},
        {"+", std::unexpected(U32Error::InvalidDigit)},
        {"++1", std::unexpected(U32Error::InvalidDigit)},
        {"+-1", std::unexpected(U32Error::InvalidDigit)},
        {"-0", std::unexpected(U32Error::InvalidDigit)},
        {"-1", std::unexpected(U32Error::InvalidDigit)},
        {"4294967296", std::unexpected(U32Error::TooLarge)},
        {"99999999999999999999", std::unexpected(U32Error::TooLarge)},
        {" 1", std::unexpected(U32Error::InvalidDigit)},
        {"1 ", std::unexpected(U32Error::InvalidDigit)},
        {"1 2", std::unexpected(U32Error::InvalidDigit)},
        {"1]", std::unexpected(U32Error::InvalidDigit)},
        {"0x1F", std::unexpected(U32Error::InvalidDigit)},
        {"1e3", std::unexpected(U32Error::InvalidDigit)},
        {"１", std::unexpected(U32Error::InvalidDigit)},        // a full-width digit is not an ASCII digit
        {"99999999999x", std::unexpected(U32Error::TooLarge)},  // the first fault from the left counts
        {"x99999999999", std::unexpected(U32Error::InvalidDigit)},
    };
    // Comparing whole std::expected objects checks both outcomes at once: a value never equals an
    // error, and two errors must be of the same kind.
    for (const auto& c : cases) EXPECT_EQ(parse_u32(c.text), c.expected) << c.text;
    EXPECT_EQ(message_text(U32Error::Empty), "cannot parse integer from empty string");
}

}  // namespace
}  // namespace corvantis
