#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The values of JSON strings and numbers, read from tokens that have already passed the syntax
// checks of json_syntax.
namespace corvantis::restapi::json {

// Where the string token whose opening quote is at `quote` ends: the place of its closing quote.
std::size_t string_end(std::string_view body, std::size_t quote);

// The text of the string token that starts at `quote` (its opening quote) and ends just before
// `end` (its closing quote). Without escapes it is a view into the body and nothing is copied;
// otherwise it is decoded into `scratch`, which then holds it, and decoding stops once `limit`
// bytes are out.
std::string_view string_value(std::string_view body, std::size_t quote, std::size_t end, std::string& scratch,
                              std::size_t limit = std::string_view::npos);

// The size of that text, decoded.
std::size_t string_size(std::string_view body, std::size_t quote, std::size_t end);

// A number token as serde_json names it in a message: "integer `5`", "floating point `1.5`"
// (see float_text), or nothing when it is too large for a double.
std::optional<std::string> number_shown(std::string_view number);

// A double as Rust displays it, which serde_json's messages use: the shortest digits that read
// back the same, in positional notation: 1.5, 100, 0.0000001, -0.
std::string float_text(double value);

}  // namespace corvantis::restapi::json
