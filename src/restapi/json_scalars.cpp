#include "restapi/json_scalars.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "support/utf8.hpp"

namespace corvantis::restapi::json {
namespace {

unsigned hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

unsigned hex_code(std::string_view text, std::size_t pos) {
    unsigned code = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) code = code * 16 + hex_digit(text[i]);
    return code;
}

char simple_escape(char e) {
    switch (e) {
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return e;  // '"', '\\', '/'
    }
}

// Whether a number that a double cannot hold is too large rather than too small: the power of
// ten of its first significant digit, its exponent added, is above zero.
bool too_large(std::string_view number) {
    long magnitude = 0;
    bool significant = false;
    bool fraction = false;
    std::size_t i = number.starts_with('-') ? 1 : 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        if (number[i] == '.') {
            fraction = true;
        } else if (significant || number[i] != '0') {
            significant = true;
            if (!fraction) ++magnitude;
        } else if (fraction) {
            --magnitude;
        }
    }
    long exponent = 0;
    bool negative = false;
    for (++i; i < number.size(); ++i) {
        if (number[i] == '-') negative = true;
        if (number[i] >= '0' && number[i] <= '9')
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000L);
    }
    return magnitude + (negative ? -exponent : exponent) > 0;
}

}  // namespace

std::size_t string_end(std::string_view body, std::size_t quote) {
    std::size_t i = quote + 1;
    while (body[i] != '"') i += body[i] == '\\' ? 2 : 1;
    return i;
}

std::string_view string_value(std::string_view body, std::size_t quote, std::size_t end, std::string& scratch,
                              std::size_t limit) {
    const std::string_view raw = body.substr(quote + 1, end - quote - 1);
    std::size_t escape = raw.find('\\');
    if (escape == std::string_view::npos) return raw;
    scratch.clear();
    scratch.reserve(std::min(raw.size(), limit));  // an escape never takes fewer bytes than what it stands for
    std::size_t from = 0;
    while (scratch.size() < limit) {
        const std::size_t plain = std::min(escape, raw.size()) - from;
        scratch.append(raw, from, std::min(plain, limit - scratch.size()));
        if (escape == std::string_view::npos) break;
        const char e = raw[escape + 1];
        if (e != 'u') {
            scratch += simple_escape(e);
            from = escape + 2;
        } else {
            unsigned code = hex_code(raw, escape + 2);
            from = escape + 6;
            if (code >= 0xD800 && code <= 0xDBFF) {  // a leading surrogate, its trailing one follows
                code = 0x10000 + ((code - 0xD800) << 10) + (hex_code(raw, from + 2) - 0xDC00);
                from += 6;
            }
            utf8::append(scratch, code);
        }
        escape = raw.find('\\', from);
    }
    return scratch;
}

std::size_t string_size(std::string_view body, std::size_t quote, std::size_t end) {
    std::size_t size = 0;
    for (std::size_t i = quote + 1; i < end; ++size) {
        if (body[i] != '\\') {
            ++i;
        } else if (body[i + 1] != 'u') {
            i += 2;
        } else {
            const unsigned code = hex_code(body, i + 2);
            i += 6;
            if (code >= 0xD800 && code <= 0xDBFF) {  // and its trailing surrogate: four bytes
                i += 6;
                size += 3;
            } else {
                size += code < 0x80 ? 0 : code < 0x800 ? 1 : 2;
            }
        }
    }
    return size;
}

std::optional<std::string> number_shown(std::string_view number) {
    const char* first = number.data();
    const char* last = number.data() + number.size();
    if (number.find_first_of(".eE") == std::string_view::npos) {
        if (number.starts_with('-')) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) {
                // serde_json reads "-0" as a float.
                if (value == 0) return "floating point `" + float_text(-0.0) + "`";
                return "integer `" + std::to_string(value) + "`";
            }
        } else {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return "integer `" + std::to_string(value) + "`";
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        if (too_large(number)) return std::nullopt;
        value = number.starts_with('-') ? -0.0 : 0.0;
    }
    return "floating point `" + float_text(value) + "`";
}

std::string float_text(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));  // "-1.5e+02"
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    int exponent = 0;
    const std::string_view exponent_text = text.substr(e + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);
    const auto length = static_cast<long>(digits.size());
    const long point = exponent + 1L;  // digits before the decimal point
    if (point >= length) {
        out += digits + std::string(static_cast<std::size_t>(point - length), '0');
    } else if (point > 0) {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    }
    return out;
}

}  // namespace corvantis::restapi::json
