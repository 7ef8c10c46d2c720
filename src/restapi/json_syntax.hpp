#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The syntax faults of a JSON text as serde_json reports them: before each token is read, this
// scanner checks it, and names and places a fault the way serde_json does, starting from the end
// of the last token accepted.
namespace corvantis::restapi::json {

// A message and the number of bytes serde_json had read when it gave up (the byte it peeked at
// included): "expected `:`" after reading 9 bytes of `{"name" 5}`.
struct Fault {
    std::string message;
    std::size_t read = 0;
};

// A place in a body: lines from 1, the column of the last byte read (0 when nothing of the line
// was read).
struct Position {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t column = 0;
};

// The place after reading on from `from` to `offset`.
Position advanced(std::string_view body, Position from, std::size_t offset);

// "{message} at line {line} column {column}", counted from `from`, before which the body is not
// read.
std::string placed(std::string_view body, const Fault& fault, Position from = {});

// What may come next after the last accepted token.
enum class Place {
    Value,        // a value (nothing read yet)
    End,          // only whitespace (the value is complete)
    ObjectFirst,  // after "{": a key or "}"
    Colon,        // after a key: ":" and a value
    ObjectNext,   // after a member's value: "," and a key, or "}"
    ArrayFirst,   // after "[": a value or "]"
    ArrayNext,    // after an element: "," and a value, or "]"
};

// How the container around the place is read.
struct Context {
    bool skipped = false;  // a value of an unknown member, only checked for syntax
    bool full = false;     // a record in array form that has all its members: only "]" may come
};

class Syntax {
public:
    explicit Syntax(std::string_view body) : body_(body) {}

    std::string_view text() const { return body_; }
    std::size_t size() const { return body_.size(); }
    std::size_t skip_whitespace(std::size_t pos) const;
    // Skips whitespace and the "," or ":" that separate tokens.
    std::size_t skip_separators(std::size_t pos) const;

    // The first fault at `place`, looking from `pos` through the next token.
    std::optional<Fault> after(Place place, Context context, std::size_t pos) const;

    // The number starting at `pos`: where it ends, or its fault ("01" is "invalid number").
    struct Number {
        std::size_t end = 0;
        std::optional<Fault> fault;
    };
    Number number(std::size_t pos) const;

private:
    std::optional<Fault> value(std::size_t pos) const;
    std::optional<Fault> string(std::size_t pos) const;
    std::optional<Fault> ident(std::size_t pos, std::string_view rest) const;
    std::optional<Fault> key(std::size_t pos, Place place, Context context) const;
    std::optional<Fault> array_next(std::size_t pos, Context context) const;

    struct Escape {
        unsigned code = 0;
        std::size_t end = 0;
        std::optional<Fault> fault;
    };
    Escape hex_escape(std::size_t pos) const;

    bool at(std::size_t pos, char c) const { return pos < body_.size() && body_[pos] == c; }
    Fault peeked(std::string message, std::size_t pos) const;

    std::string_view body_;
};

}  // namespace corvantis::restapi::json
