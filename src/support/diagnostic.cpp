/*
 * Builds the text form of values for log lines, on one line or indented over several, and escapes
 * the strings in it. A container is written through an Items object, which puts brackets,
 * separators and indentation around what goes into the Writer's buffer and closes the container in
 * its destructor. An Items must therefore be gone before anything that follows its container is
 * written. Strings pass through escape_into, which copies plain ASCII runs whole and decodes the
 * rest one code point at a time.
 */
#include "support/diagnostic.hpp"

#include <algorithm>
#include <cstdio>

namespace corvantis::diag {
namespace {

// Decodes one UTF-8 sequence at `pos`; an invalid byte yields U+FFFD and advances by one.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    // The lead byte's top bits give the length: 110 means two bytes, 1110 three, 11110 four. A
    // stray continuation byte matches none of them and gets 0.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || pos + length > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    // The shifted mask strips the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9, C3 leaves 3, and 3 << 6 | 0x29 is U+00E9.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) {
            // Steps over the lead byte alone, so the byte that broke the sequence is read again:
            // C3 followed by 'A' still yields the 'A'.
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    pos += length;
    return cp;
}

// Control characters, the soft hyphen and the invisible format and separator characters.
bool is_printable(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD) return false;
    if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
        cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) {
        return false;
    }
    // The decoder lets surrogates and values past U+10FFFF through, for example ED A0 80 as
    // U+D800, so they are turned down here.
    return !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
}

void append_utf8(std::string& out, std::string_view s, std::size_t from, std::size_t to) {
    out.append(s.substr(from, to - from));
}

// Printable ASCII that stays as it is.
bool is_plain(char c) {
    // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E).
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

void escape_into(std::string& out, std::string_view utf8, bool quotes_and_backslashes) {
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // Most text is nothing but plain ASCII: copy such runs whole.
        const auto plain_end = std::find_if_not(utf8.begin() + static_cast<std::ptrdiff_t>(pos), utf8.end(), is_plain);
        const auto plain_length = static_cast<std::size_t>(plain_end - utf8.begin()) - pos;
        out.append(utf8.substr(pos, plain_length));
        pos += plain_length;
        // next_code_point reads the byte at pos, so it must not be called at the end.
        if (pos == utf8.size()) break;
        const std::size_t start = pos;
        const char32_t cp = next_code_point(utf8, pos);
        switch (cp) {
            case '"': out += quotes_and_backslashes ? "\\\"" : "\""; break;
            case '\\': out += quotes_and_backslashes ? "\\\\" : "\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (is_printable(cp) && !(cp == 0xFFFD && pos - start == 1)) {
                    append_utf8(out, utf8, start, pos);
                } else {
                    // Four bytes decode to at most 0x1FFFFF, which takes 10 characters and the
                    // terminator.
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                }
        }
    }
}

std::string escape(std::string_view utf8, bool quotes_and_backslashes) {
    std::string out;
    out.reserve(utf8.size());
    escape_into(out, utf8, quotes_and_backslashes);
    return out;
}

}  // namespace

std::string escape_text(std::string_view utf8) {
    return escape(utf8, true);
}

std::string escape_control_characters(std::string_view utf8) {
    return escape(utf8, false);
}

void Writer::text(std::string_view utf8) {
    out_ += '"';
    escape_into(out_, utf8, true);
    out_ += '"';
}

void Writer::newline_indent() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 4, ' ');
}

Items Writer::record(std::string_view name) {
    return Items(*this, name, " {", "}", name, true);
}

Items Writer::variant(std::string_view name) {
    return Items(*this, name, "(", ")", name);
}

Items::Items(Writer& writer, std::string_view prefix, std::string_view open, std::string_view close,
             std::string_view empty, bool spaced)
    : writer_(writer), prefix_(prefix), open_(open), close_(close), empty_(empty), spaced_(spaced) {}

// Nothing has been written if no item was begun, so the empty form can stand in for prefix and
// brackets.
Items::~Items() {
    if (!any_) {
        writer_.raw(empty_);
        return;
    }
    if (writer_.multiline()) {
        // Depth drops before the line break so that the closing bracket lines up with the line
        // that opened the container.
        --writer_.depth_;
        writer_.newline_indent();
    } else if (spaced_) {
        writer_.raw(" ");
    }
    writer_.raw(close_);
}

// The first item also writes the prefix and opening bracket. On one line, later items are preceded
// by ", "; in multi-line style each starts a new line and end_item adds a comma, the last one
// included.
void Items::begin_item() {
    if (!any_) {
        any_ = true;
        writer_.raw(prefix_);
        writer_.raw(open_);
        if (writer_.multiline()) {
            ++writer_.depth_;
        } else if (spaced_) {
            writer_.raw(" ");
        }
    } else if (!writer_.multiline()) {
        writer_.raw(", ");
    }
    if (writer_.multiline()) writer_.newline_indent();
}

void Items::end_item() {
    if (writer_.multiline()) writer_.raw(",");
}

void describe(Writer& w, std::string_view text) {
    w.text(text);
}
void describe(Writer& w, const std::string& text) {
    w.text(text);
}
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and string_view a user-defined one.
void describe(Writer& w, const char* text) {
    w.text(text);
}
void describe(Writer& w, bool value) {
    w.raw(value ? "true" : "false");
}

}  // namespace corvantis::diag
