#include "restapi/json_syntax.hpp"

#include <algorithm>

#include "support/utf8.hpp"

namespace corvantis::restapi::json {
namespace {

constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_string = "EOF while parsing a string";

bool is_whitespace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Position advanced(std::string_view body, Position from, std::size_t offset) {
    for (std::size_t i = from.offset; i < offset && i < body.size(); ++i) {
        if (body[i] == '\n') {
            ++from.line;
            from.column = 0;
        } else {
            ++from.column;
        }
    }
    from.offset = std::max(from.offset, offset);
    return from;
}

std::string placed(std::string_view body, const Fault& fault, Position from) {
    const Position at = advanced(body, from, fault.read);
    return fault.message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

std::size_t Syntax::skip_whitespace(std::size_t pos) const {
    while (pos < body_.size() && is_whitespace(body_[pos])) ++pos;
    return pos;
}

std::size_t Syntax::skip_separators(std::size_t pos) const {
    while (pos < body_.size() && (is_whitespace(body_[pos]) || body_[pos] == ',' || body_[pos] == ':')) {
        ++pos;
    }
    return pos;
}

Fault Syntax::peeked(std::string message, std::size_t pos) const {
    return Fault{std::move(message), pos < body_.size() ? pos + 1 : body_.size()};
}

std::optional<Fault> Syntax::after(Place place, Context context, std::size_t pos) const {
    const std::size_t p = skip_whitespace(pos);
    const bool eof = p == body_.size();
    switch (place) {
        case Place::Value: return value(p);
        case Place::End:
            if (eof) return std::nullopt;
            return peeked("trailing characters", p);
        case Place::ObjectFirst:
            if (eof) return peeked(std::string(eof_object), p);
            if (body_[p] == '}') return std::nullopt;
            return key(p, place, context);
        case Place::Colon:
            if (eof) return peeked(std::string(eof_object), p);
            if (body_[p] != ':') return peeked("expected `:`", p);
            return value(p + 1);
        case Place::ObjectNext: {
            if (eof) return peeked(std::string(eof_object), p);
            if (body_[p] == '}') return std::nullopt;
            if (body_[p] != ',') return peeked("expected `,` or `}`", p);
            return key(skip_whitespace(p + 1), place, context);
        }
        case Place::ArrayFirst:
            if (eof) return peeked(std::string(eof_list), p);
            if (body_[p] == ']') return std::nullopt;
            return value(p);
        case Place::ArrayNext: return array_next(p, context);
    }
    return std::nullopt;
}

// A key after "{" or after ",": serde_json's map reader and its skipping reader word the faults
// a little differently.
std::optional<Fault> Syntax::key(std::size_t p, Place place, Context context) const {
    if (p == body_.size()) {
        const bool after_comma = place == Place::ObjectNext && !context.skipped;
        return peeked(std::string(after_comma ? eof_value : eof_object), p);
    }
    if (body_[p] == '"') return string(p);
    if (body_[p] == '}' && place == Place::ObjectNext && !context.skipped) {
        return peeked("trailing comma", p);
    }
    return peeked("key must be a string", p);
}

std::optional<Fault> Syntax::array_next(std::size_t p, Context context) const {
    if (p == body_.size()) return peeked(std::string(eof_list), p);
    if (body_[p] == ']') return std::nullopt;
    if (context.full) {
        // serde_json stops reading a record in array form after its last member.
        if (body_[p] != ',') return peeked("trailing characters", p);
        const std::size_t q = skip_whitespace(p + 1);
        return peeked(at(q, ']') ? "trailing comma" : "trailing characters", q);
    }
    if (body_[p] != ',') return peeked("expected `,` or `]`", p);
    const std::size_t q = skip_whitespace(p + 1);
    if (at(q, ']') && !context.skipped) return peeked("trailing comma", q);
    return value(q);
}

std::optional<Fault> Syntax::value(std::size_t pos) const {
    const std::size_t p = skip_whitespace(pos);
    if (p == body_.size()) return peeked(std::string(eof_value), p);
    switch (body_[p]) {
        case '"': return string(p);
        case 't': return ident(p + 1, "rue");
        case 'f': return ident(p + 1, "alse");
        case 'n': return ident(p + 1, "ull");
        case '[':
        case '{': return std::nullopt;
        default:
            if (body_[p] == '-' || is_digit(body_[p])) return number(p).fault;
            return peeked("expected value", p);
    }
}

std::optional<Fault> Syntax::ident(std::size_t pos, std::string_view rest) const {
    for (const char expected : rest) {
        if (pos == body_.size()) return Fault{std::string(eof_value), pos};
        if (body_[pos] != expected) return Fault{"expected ident", pos + 1};
        ++pos;
    }
    return std::nullopt;
}

Syntax::Number Syntax::number(std::size_t pos) const {
    const std::size_t n = body_.size();
    const auto digits = [&](std::size_t i) {
        while (i < n && is_digit(body_[i])) ++i;
        return i;
    };
    // After "-", ".", "e" or "e+": one digit at least.
    const auto first_digit = [&](std::size_t i) -> std::optional<Fault> {
        if (i == n) return Fault{std::string(eof_value), n};
        if (!is_digit(body_[i])) return Fault{"invalid number", i + 1};
        return std::nullopt;
    };
    std::size_t i = pos;
    if (at(i, '-')) ++i;
    if (auto fault = first_digit(i)) return {i, fault};
    if (body_[i] == '0') {
        ++i;
        if (i < n && is_digit(body_[i])) return {i, Fault{"invalid number", i + 1}};
    } else {
        i = digits(i);
    }
    if (at(i, '.')) {
        if (auto fault = first_digit(i + 1)) return {i, fault};
        i = digits(i + 1);
    }
    if (at(i, 'e') || at(i, 'E')) {
        ++i;
        if (at(i, '+') || at(i, '-')) ++i;
        if (auto fault = first_digit(i)) return {i, fault};
        i = digits(i);
    }
    return {i, std::nullopt};
}

Syntax::Escape Syntax::hex_escape(std::size_t pos) const {
    unsigned code = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) {
        if (i == body_.size()) return {0, i, Fault{std::string(eof_string), i}};
        const int digit = hex_value(body_[i]);
        if (digit < 0) return {0, i, Fault{"invalid escape", i + 1}};
        code = code * 16 + static_cast<unsigned>(digit);
    }
    return {code, pos + 4, std::nullopt};
}

std::optional<Fault> Syntax::string(std::size_t pos) const {
    const std::size_t n = body_.size();
    bool ill_formed = false;
    std::size_t i = pos + 1;
    while (true) {
        if (i == n) return Fault{std::string(eof_string), n};
        const auto c = static_cast<unsigned char>(body_[i]);
        if (c == '"') {
            if (ill_formed) return Fault{"invalid unicode code point", i + 1};
            return std::nullopt;
        }
        if (c < 0x20) return Fault{"control character (\\u0000-\\u001F) found while parsing a string", i + 1};
        if (c >= 0x80) {
            const std::size_t length = utf8::char_length(body_, i);
            ill_formed = ill_formed || length == 0;
            i += length == 0 ? 1 : length;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        if (++i == n) return Fault{std::string(eof_string), n};
        const char e = body_[i];
        if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
            ++i;
            continue;
        }
        if (e != 'u') return Fault{"invalid escape", i + 1};
        Escape escape = hex_escape(i + 1);
        if (escape.fault) return escape.fault;
        if (escape.code >= 0xDC00 && escape.code <= 0xDFFF) {
            return Fault{"lone leading surrogate in hex escape", escape.end};
        }
        if (escape.code >= 0xD800 && escape.code <= 0xDBFF) {
            // A leading surrogate must be followed by "\u" and a trailing one.
            const std::size_t j = escape.end;
            if (j == n || (body_[j] == '\\' && j + 1 == n)) return Fault{std::string(eof_string), n};
            if (body_[j] != '\\') return Fault{"unexpected end of hex escape", j + 1};
            if (body_[j + 1] != 'u') return Fault{"unexpected end of hex escape", j + 2};
            escape = hex_escape(j + 2);
            if (escape.fault) return escape.fault;
            if (escape.code < 0xDC00 || escape.code > 0xDFFF) {
                return Fault{"lone leading surrogate in hex escape", escape.end};
            }
        }
        i = escape.end;
    }
}

}  // namespace corvantis::restapi::json
