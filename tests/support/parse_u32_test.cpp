#include "support/parse_u32.hpp"

#include <gtest/gtest.h>

namespace corvantis {
namespace {

TEST(ParseU32, AcceptsDigitsWithOptionalPlus) {
    const struct {
        std::string_view text;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"0", 0u},
        {"5", 5u},
        {"+05", 5u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"+4294967295", 4294967295u},
        {"00000000000000000004294967295", 4294967295u},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"-0", std::nullopt},
        {"-1", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1 2", std::nullopt},
        {"1]", std::nullopt},
        {"0x1F", std::nullopt},
        {"1e3", std::nullopt},
        {"１", std::nullopt},  // a full-width digit is not an ASCII digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_u32(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace corvantis
