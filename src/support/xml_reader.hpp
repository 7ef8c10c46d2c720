#pragma once

// A pull reader over expat for configuration documents held in memory:
//   <root a="1"><Name> Hall <!-- x --></Name></root>
//   -> StartElement(root, a="1"), StartElement(Name), Text("Hall"), EndElement(Name),
//      EndElement(root), EndDocument
// Prefixes are stripped from names ("x:Name" -> "Name"), namespace declarations are not
// attributes. Text is joined across comments and CDATA, trimmed, and dropped when blank.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"

struct XML_ParserStruct;

namespace corvantis::xml {

struct Attribute {
    std::string name;
    std::string value;
};

struct StartElement {
    std::string name;
    std::vector<Attribute> attributes;
};

struct EndElement {
    std::string name;
};

struct Text {
    std::string content;
};

struct EndDocument {};

using Event = std::variant<StartElement, EndElement, Text, EndDocument>;

// "StartElement(Code)", "EndElement(Code)", "Characters", "EndDocument".
std::string describe_event(const Event& event);

class Reader {
public:
    // Bounds the text of one run of character data, so hostile input cannot exhaust memory.
    static constexpr std::size_t MAX_TEXT_SIZE = 16 * 1024 * 1024;

    // The document must outlive the reader. It is handed to expat whole: expat 2.5 scans an
    // unfinished token again for every piece it is fed, so small chunks make a long comment
    // cost quadratic time.
    explicit Reader(std::string_view document);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next event. After the root's end tag only EndDocument follows; nothing after the
    // tag is read. Errors read "Syntax: {line}:{column} {message}", and every later call
    // repeats the first error. Columns count characters, as editors do, and not a byte-order
    // mark.
    Result<Event> next();

    // The error with the place of the last event read, unless it has a place already: a value
    // that does not fit is placed at its end tag, a missing field at its record's end tag.
    Error located(Error error) const;

private:
    struct Handlers;
    struct ParserDeleter {
        void operator()(XML_ParserStruct* parser) const;
    };

    struct Queued {
        Event event;
        TextPosition where;
    };

    TextPosition current_position() const;
    void advance();
    void feed_next_piece();
    void fail_at_current_position(std::string_view message);
    void fail_with_expat_error();
    void flush_text();

    std::string_view unread_;
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser_;
    std::deque<Queued> events_;
    TextPosition last_read_;
    std::string text_;
    TextPosition last_start_;
    std::optional<Error> error_;
    std::size_t depth_ = 0;
    bool root_started_ = false;
    bool root_closed_ = false;
    bool suspended_ = false;
    bool input_ended_ = false;
    bool starts_with_byte_order_mark_ = false;
};

}  // namespace corvantis::xml
