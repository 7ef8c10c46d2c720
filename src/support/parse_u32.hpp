#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvantis {

// Decimal digits with an optional leading "+", at most 4294967295; leading zeros allowed.
enum class U32Error { Empty, InvalidDigit, TooLarge };

struct U32Parse {
    std::optional<std::uint32_t> value;
    U32Error error = U32Error::Empty;
};

// The first fault met from the left decides the error; a lone "+" is an invalid digit.
inline U32Parse parse_u32(std::string_view text) {
    if (text.empty()) return {std::nullopt, U32Error::Empty};
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return {std::nullopt, U32Error::InvalidDigit};
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return {std::nullopt, U32Error::InvalidDigit};
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return {std::nullopt, U32Error::TooLarge};
    }
    return {static_cast<std::uint32_t>(value), U32Error::Empty};
}

}  // namespace corvantis
