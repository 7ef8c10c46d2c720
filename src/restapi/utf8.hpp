#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small UTF-8 helpers for the texts we send: every text handed to the JSON writer must be valid.
namespace corvantis::restapi::utf8 {

// The length of the well-formed UTF-8 character at `pos` (1 to 4), or 0 when the bytes there do
// not form one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::size_t char_length(std::string_view text, std::size_t pos);

// `text` with every ill-formed byte replaced by U+FFFD; valid text is returned unchanged.
std::string valid(std::string_view text);

// The longest prefix length <= `limit` that does not end inside a character:
// "ab\xc3\xa9" with limit 3 -> 2.
std::size_t cut(std::string_view text, std::size_t limit);

}  // namespace corvantis::restapi::utf8
