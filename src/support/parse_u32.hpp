#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace corvantis {

enum class U32Error { Empty, InvalidDigit, TooLarge };

// A whole text as a decimal unsigned 32-bit number: an optional "+", then ASCII digits only,
// leading zeros allowed ("+007" -> 7). The first fault met from the left decides the error; a
// lone "+" is an invalid digit.
std::expected<std::uint32_t, U32Error> parse_u32(std::string_view text);

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type"
std::string_view message_text(U32Error error);

}  // namespace corvantis
