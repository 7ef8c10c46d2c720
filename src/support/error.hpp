#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace corvantis {

// Where in a text file something was found; both count from 1.
struct TextPosition {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// An error is a value carrying its one line of text, and where a reader of a file knows it, the
// place in the file it refers to.
struct Error {
    std::string text;
    std::optional<TextPosition> where = std::nullopt;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

}  // namespace corvantis
