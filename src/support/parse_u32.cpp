/*
 * Turns decimal text into an unsigned 32-bit number, collecting the digits in a 64-bit value, and
 * supplies the fixed wording for each kind of failure.
 */
#include "support/parse_u32.hpp"

namespace corvantis {

std::expected<std::uint32_t, U32Error> parse_u32(std::string_view text) {
    if (text.empty()) return std::unexpected(U32Error::Empty);
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected(U32Error::InvalidDigit);
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::unexpected(U32Error::InvalidDigit);
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, so value is at most 4294967295 before the next multiplication
        // and 42949672959 after it; 64 bits hold that however long the text is.
        if (value > UINT32_MAX) return std::unexpected(U32Error::TooLarge);
    }
    return static_cast<std::uint32_t>(value);
}

std::string_view message_text(U32Error error) {
    switch (error) {
        case U32Error::Empty: return "cannot parse integer from empty string";
        case U32Error::InvalidDigit: return "invalid digit found in string";
        case U32Error::TooLarge: return "number too large to fit in target type";
    }
    // Reached only by a value outside the enumerators.
    return "invalid number";
}

}  // namespace corvantis
