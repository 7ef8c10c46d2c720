#include "support/parse_u32.hpp"

#include <charconv>

namespace corvantis {

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // from_chars takes no sign of its own, so "+-1" and "++1" fail here as they should.
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace corvantis
