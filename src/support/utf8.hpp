#pragma once

#include <string>
#include <string_view>

namespace corvantis {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Each byte as the character with the same code point (ISO-8859-1), encoded in UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace corvantis
