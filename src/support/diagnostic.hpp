#pragma once

// The diagnostic form of values in log lines, single-line or multi-line:
//   ZelLocation { id: 12, name: "Hall" }
//   Some("x"), [1, 2], {1: "a"}, (9999, 8)
// A type takes part by providing `void describe(diag::Writer&, const T&)` found by ADL.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvantis::diag {

enum class Style { SingleLine, MultiLine };

class Writer;

// Escapes text as it appears between the quotes: \" \\ \t \r \n, other control and
// non-printing characters as \u{hex}.
std::string escape_text(std::string_view utf8);

// The same escapes for control and non-printing characters only; quotes and backslashes stay.
std::string escape_control_characters(std::string_view utf8);

// Writes the items of one container, separating or indenting them.
class Items {
public:
    // `prefix` + `open` starts a non-empty container, `close` ends it; an empty container is
    // written as `empty`. `spaced` puts blanks inside the brackets on one line (records).
    Items(Writer& writer, std::string_view prefix, std::string_view open, std::string_view close,
          std::string_view empty, bool spaced = false);
    ~Items();
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;

    template <typename T>
    Items& item(const T& value);
    template <typename T>
    Items& field(std::string_view name, const T& value);
    template <typename K, typename V>
    Items& entry(const K& key, const V& value);

private:
    void begin_item();
    void end_item();

    Writer& writer_;
    std::string_view prefix_;
    std::string_view open_;
    std::string_view close_;
    std::string_view empty_;
    bool spaced_;
    bool any_ = false;
};

class Writer {
public:
    explicit Writer(Style style = Style::SingleLine) : style_(style) {}

    bool multiline() const { return style_ == Style::MultiLine; }
    void raw(std::string_view text) { out_ += text; }
    // Room for `bytes` of text, so that a long one is written once in place instead of being
    // copied each time it outgrows its buffer.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    void text(std::string_view utf8);
    std::string take() && { return std::move(out_); }

    template <typename T>
    Writer& value(const T& v);

    // Name { a: 1, b: 2 }; a record without members is its name alone.
    Items record(std::string_view name);
    // Name(a, b)
    Items variant(std::string_view name);
    Items list() { return Items(*this, "", "[", "]", "[]"); }
    Items map() { return Items(*this, "", "{", "}", "{}"); }
    Items tuple() { return Items(*this, "", "(", ")", "()"); }

private:
    friend class Items;
    void newline_indent();

    Style style_;
    std::string out_;
    int depth_ = 0;
};

// Built-in forms.
void describe(Writer& w, std::string_view text);
void describe(Writer& w, const std::string& text);
void describe(Writer& w, const char* text);
void describe(Writer& w, bool value);
template <std::integral T>
requires(!std::same_as<T, bool>) void describe(Writer& w, T value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    w.raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}
template <typename T>
void describe(Writer& w, const std::optional<T>& value) {
    if (!value) {
        w.raw("None");
        return;
    }
    w.variant("Some").item(*value);
}
template <typename T>
void describe(Writer& w, const std::vector<T>& values) {
    auto items = w.list();
    for (const auto& v : values) items.item(v);
}
template <typename K, typename V, typename C>
void describe(Writer& w, const std::map<K, V, C>& values) {
    auto items = w.map();
    for (const auto& [k, v] : values) items.entry(k, v);
}
template <typename A, typename B>
void describe(Writer& w, const std::pair<A, B>& value) {
    w.tuple().item(value.first).item(value.second);
}

// A value written verbatim, for forms whose parts are not quoted.
struct Verbatim {
    std::string_view text;
};
inline void describe(Writer& w, Verbatim v) {
    w.raw(v.text);
}

template <typename T>
Writer& Writer::value(const T& v) {
    describe(*this, v);
    return *this;
}

template <typename T>
Items& Items::item(const T& value) {
    begin_item();
    writer_.value(value);
    end_item();
    return *this;
}

template <typename T>
Items& Items::field(std::string_view name, const T& value) {
    begin_item();
    writer_.raw(name);
    writer_.raw(": ");
    writer_.value(value);
    end_item();
    return *this;
}

template <typename K, typename V>
Items& Items::entry(const K& key, const V& value) {
    begin_item();
    writer_.value(key);
    writer_.raw(": ");
    writer_.value(value);
    end_item();
    return *this;
}

template <typename T>
std::string to_string(const T& value, Style style = Style::SingleLine) {
    Writer w(style);
    w.value(value);
    return std::move(w).take();
}

template <typename T>
std::string to_multiline(const T& value) {
    return to_string(value, Style::MultiLine);
}

}  // namespace corvantis::diag
