#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 checks and conversions for the texts that cross the wire.
namespace corvantis::utf8 {

// The length of the well-formed UTF-8 character at `pos` (1 to 4), or 0 when the bytes there do
// not form one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::size_t char_length(std::string_view text, std::size_t pos);

// Well-formed UTF-8 throughout.
bool is_valid(std::string_view text);

// `text` with every ill-formed byte replaced by U+FFFD; valid text is returned unchanged.
std::string valid(std::string_view text);

// The longest prefix length <= `limit` that does not end inside a character:
// "ab\xc3\xa9" with limit 3 -> 2.
std::size_t cut(std::string_view text, std::size_t limit);

// Appends the code point `code` (a scalar value, no surrogate) encoded in UTF-8.
void append(std::string& out, char32_t code);

// Each byte as the character with the same code point (ISO-8859-1), encoded in UTF-8.
std::string from_latin1(std::string_view bytes);

}  // namespace corvantis::utf8
