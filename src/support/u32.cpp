/*
 * Reads decimal text as an unsigned 32-bit number in one pass from the left and reports a failure
 * as a finished message.
 */
#include "support/u32.hpp"

#include <limits>

namespace corvantis {

Result<std::uint32_t> parse_u32(std::string_view text) {
    if (text.empty())
        return fail("ParseIntError: cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    // Only a lone "+" gets here without digits, since empty text has already returned.
    if (digits.empty())
        return fail("ParseIntError: invalid digit found in string");
    std::uint64_t value = 0;
    // Digit by digit, so "99999999999x" is too large rather than invalid.
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return fail("ParseIntError: invalid digit found in string");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing inside the loop keeps the 64-bit value from wrapping on long input: 4294967296
        // fails at its tenth digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return fail("ParseIntError: number too large to fit in target type");
        }
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace corvantis
