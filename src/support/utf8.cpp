/*
 * Checks, repairs, shortens and produces UTF-8. Validation and repair both walk the text with
 * char_length, which answers 0 where no character is formed, so the two agree on what is well
 * formed. cut looks only at continuation bits, and the encoders split code points into six-bit
 * groups.
 */
#include "support/utf8.hpp"

namespace corvantis::utf8 {
namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

// `pos` must be less than text.size(), because the lead byte is read without a check.
std::size_t char_length(std::string_view text, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(pos);
    if (lead < 0x80) return 1;
    // The second byte's range depends on the lead byte (RFC 3629, table 3-7 of Unicode).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they end in the final branch,
    // like stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 to E0 9F would encode values below U+0800, which fit in two bytes.
        if (lead == 0xE0) low = 0xA0;
        // ED A0 would begin U+D800, the first surrogate.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // A smaller second byte would encode a value below U+10000, which fits in three bytes.
        if (lead == 0xF0) low = 0x90;
        // F4 90 would begin U+110000, past the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the end of the text.
    if (pos + length > text.size()) return 0;
    if (at(pos + 1) < low || at(pos + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(at(pos + i))) return 0;
    }
    return length;
}

std::string valid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = char_length(text, pos);
        if (length == 0) {
            // One byte is skipped per mark, so the cut sequence E2 82 gives two marks. A mark
            // takes three bytes, so the result can outgrow the reservation.
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::size_t cut(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    // text[end] is the first byte left out; while it is a continuation byte, the cut lies inside a
    // character.
    std::size_t end = limit;
    // At most three continuation bytes can follow a lead byte.
    for (int i = 0; i < 3 && end > 0 && is_continuation(static_cast<unsigned char>(text[end])); ++i) {
        --end;
    }
    return end;
}

bool is_valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = char_length(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string from_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // 0xE9 becomes C3 A9: the top two bits go into the first byte, the low six into the
            // second.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

void append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace corvantis::utf8
