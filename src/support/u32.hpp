#pragma once

#include <cstdint>
#include <string_view>

#include "support/error.hpp"

namespace corvantis {

// A decimal unsigned 32-bit number: an optional "+", then ASCII digits only ("+007" -> 7).
// Errors read "ParseIntError: invalid digit found in string" and the like.
Result<std::uint32_t> parse_u32(std::string_view text);

}  // namespace corvantis
