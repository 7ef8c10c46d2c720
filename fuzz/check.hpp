#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvantis::fuzz {

// Stops the run when a property does not hold; libFuzzer then saves the input that broke it.
inline void require(bool holds, std::string_view property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
    std::abort();
}

}  // namespace corvantis::fuzz
