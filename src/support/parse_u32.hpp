#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvantis {

// Reads a whole text as a decimal unsigned 32-bit number: an optional "+", then digits only,
// leading zeros allowed ("+007" -> 7). Anything else, or a value above 4294967295, is nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace corvantis
