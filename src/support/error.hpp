#pragma once

#include <expected>
#include <string>

namespace corvantis {

// An error is a value carrying its one line of text.
struct Error {
    std::string text;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

}  // namespace corvantis
