/*
 * Turns expat's callbacks into events that the caller pulls one by one. next() hands out queued
 * events and runs the parser when the queue is empty; the handlers queue what they see and suspend
 * the parser at each start or end tag. Character data gathers in text_ until a tag flushes it. The
 * first failure is kept in error_ and reported once the events queued before it are used up.
 */
#include "support/xml_reader.hpp"

#include <expat.h>
#include <fmt/format.h>

namespace corvantis::xml {
namespace {

constexpr std::string_view XML_WHITESPACE = " \t\r\n";

// The result is a view into `text`. The second search cannot fail, since the first has found a
// character that is not blank.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(XML_WHITESPACE);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(XML_WHITESPACE);
    return text.substr(first, last - first + 1);
}

// "x:Name" -> "Name"
std::string local_name(std::string_view name) {
    // Names that differ only in their prefix become equal: a:id and b:id both give "id", so one
    // element may carry two attributes of the same name.
    const auto colon = name.find(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

bool is_namespace_declaration(std::string_view name) {
    return name == "xmlns" || name.starts_with("xmlns:");
}

// Only bounds the int that expat takes: a piece this large is never split in practice.
constexpr std::size_t MAX_PIECE_SIZE = std::size_t{1} << 30;

}  // namespace

std::string describe_event(const Event& event) {
    struct Describe {
        std::string operator()(const StartElement& e) const { return fmt::format("StartElement({})", e.name); }
        std::string operator()(const EndElement& e) const { return fmt::format("EndElement({})", e.name); }
        std::string operator()(const Text&) const { return "Characters"; }
        std::string operator()(const EndDocument&) const { return "EndDocument"; }
    };
    return std::visit(Describe{}, event);
}

// Expat calls these with the reader as user data. Element events suspend the parser, so
// that only a few events are queued at a time.
struct Reader::Handlers {
    // Runs while the reader's members are still being initialized, so it may only store the
    // pointer. Expat keeps that address, so the reader must not move. Null means that expat got no
    // memory.
    static XML_ParserStruct* create(Reader* reader) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        if (parser == nullptr) return nullptr;
        XML_SetUserData(parser, reader);
        XML_SetElementHandler(parser, start, end);
        XML_SetCharacterDataHandler(parser, characters);
        XML_SetSkippedEntityHandler(parser, skipped_entity);
        XML_SetExternalEntityRefHandler(parser, external_entity);
        return parser;
    }

    static void XMLCALL start(void* user_data, const XML_Char* name, const XML_Char** attributes) {
        guarded(user_data, [&](Reader& reader) {
            // Text before this tag is queued first to keep document order, and while last_start_
            // still names the earlier start tag.
            reader.flush_text();
            StartElement element{local_name(name), {}};
            // Names and values alternate in the array, which ends with a null name.
            for (auto attribute = attributes; *attribute != nullptr; attribute += 2) {
                // Tested on the raw name, because local_name would turn "xmlns:x" into an ordinary
                // "x".
                if (is_namespace_declaration(attribute[0])) continue;
                element.attributes.push_back({local_name(attribute[0]), attribute[1]});
            }
            reader.last_start_ = reader.current_position();
            reader.events_.push_back({std::move(element), reader.last_start_});
            reader.root_started_ = true;
            ++reader.depth_;
            // XML_TRUE makes the stop resumable, so advance() can continue from here.
            XML_StopParser(reader.parser_.get(), XML_TRUE);
        });
    }

    static void XMLCALL end(void* user_data, const XML_Char* name) {
        guarded(user_data, [&](Reader& reader) {
            reader.flush_text();
            reader.events_.push_back({EndElement{local_name(name)}, reader.current_position()});
            // depth_ returns to 0 only at the root's end tag; from then on next() no longer runs
            // the parser.
            reader.root_closed_ = --reader.depth_ == 0;
            // Fails harmlessly when already suspended by the start of an empty element.
            XML_StopParser(reader.parser_.get(), XML_TRUE);
        });
    }

    static void XMLCALL characters(void* user_data, const XML_Char* data, int length) {
        guarded(user_data, [&](Reader& reader) {
            const auto size = static_cast<std::size_t>(length);
            // text_ never exceeds the limit, so the subtraction cannot wrap, whereas a sum of the
            // sizes might.
            if (size > MAX_TEXT_SIZE - reader.text_.size()) {
                reader.fail_at_current_position(fmt::format("text longer than {} bytes", MAX_TEXT_SIZE));
                return;
            }
            reader.text_.append(data, size);
        });
    }

    // Expat skips undeclared entities when a DTD it does not read might declare them.
    static void XMLCALL skipped_entity(void* user_data, const XML_Char*, int is_parameter_entity) {
        // Parameter entities are used only within a DTD, not in element content.
        if (is_parameter_entity != 0) return;
        guarded(user_data,
                [](Reader& reader) { reader.fail_at_current_position(XML_ErrorString(XML_ERROR_UNDEFINED_ENTITY)); });
    }

    // External entities are never loaded; silently dropping their text would change values.
    static int XMLCALL external_entity(XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                       const XML_Char*) {
        // By default expat passes this handler the parser instead of the user data, so the reader
        // is fetched from it.
        guarded(XML_GetUserData(parser),
                [](Reader& reader) { reader.fail_at_current_position("external entities are not supported"); });
        // This makes the parse fail as well, but the message stored above stays because the first
        // error is kept.
        return XML_STATUS_ERROR;
    }

    // Exceptions must not cross expat's C frames.
    template <typename Handle>
    static void guarded(void* user_data, Handle&& handle) {
        auto& reader = *static_cast<Reader*>(user_data);
        try {
            handle(reader);
        } catch (const std::exception& e) {
            // An exception, such as one from a failed allocation, becomes the reader's error and
            // stops the parser.
            reader.fail_at_current_position(e.what());
        }
    }
};

void Reader::ParserDeleter::operator()(XML_ParserStruct* parser) const {
    XML_ParserFree(parser);
}

// Nothing is parsed yet; the document is first fed to expat by the first call of next().
Reader::Reader(std::string_view document)
    : unread_(document),
      parser_(Handlers::create(this)),
      starts_with_byte_order_mark_(document.starts_with("\xEF\xBB\xBF") || document.starts_with("\xFE\xFF") ||
                                   document.starts_with("\xFF\xFE")) {
    if (!parser_) error_ = Error{"out of memory: the XML parser could not be created"};
}

Reader::~Reader() = default;

Result<Event> Reader::next() {
    while (events_.empty()) {
        // Looked at only when the queue is empty, so events before a fault are delivered ahead of
        // it. A parser that could not be created also ends here, before parser_ is used.
        if (error_) return std::unexpected(*error_);
        // The end of the input alone is not enough: a suspended parser still holds text that it
        // has not turned into events.
        if (root_closed_ || (input_ended_ && !suspended_)) return EndDocument{};
        // May queue nothing, for example when the parser runs into an error, hence the loop.
        advance();
    }
    Queued queued = std::move(events_.front());
    events_.pop_front();
    // Kept for located(), which places errors found by the caller after this event.
    last_read_ = queued.where;
    return std::move(queued.event);
}

Error Reader::located(Error error) const {
    if (!error.where) error.where = last_read_;
    return error;
}

TextPosition Reader::current_position() const {
    // Expat counts lines from 1 but columns from 0.
    TextPosition position{XML_GetCurrentLineNumber(parser_.get()), XML_GetCurrentColumnNumber(parser_.get()) + 1};
    // Expat counts the mark as a character of the first line; an editor shows none.
    if (starts_with_byte_order_mark_ && position.line == 1 && position.column > 1) --position.column;
    return position;
}

// Expat refuses new input while suspended, so the rest of the current piece must be resumed before
// another is fed.
void Reader::advance() {
    if (!suspended_) {
        feed_next_piece();
        return;
    }
    const XML_Status status = XML_ResumeParser(parser_.get());
    suspended_ = status == XML_STATUS_SUSPENDED;
    if (status == XML_STATUS_ERROR) fail_with_expat_error();
}

void Reader::feed_next_piece() {
    const std::string_view piece = unread_.substr(0, MAX_PIECE_SIZE);
    unread_.remove_prefix(piece.size());
    // Settled before the call, because expat must be told which piece is the last. An empty
    // document is fed as one empty last piece, which leads to the "no root element found" error.
    input_ended_ = unread_.empty();
    const XML_Status status =
        XML_Parse(parser_.get(), piece.data(), static_cast<int>(piece.size()), input_ended_ ? XML_TRUE : XML_FALSE);
    suspended_ = status == XML_STATUS_SUSPENDED;
    if (status == XML_STATUS_ERROR) fail_with_expat_error();
}

void Reader::fail_at_current_position(std::string_view message) {
    // Stopping the parser from a handler makes the parse call fail, which leads back here through
    // fail_with_expat_error; returning keeps the original message.
    if (error_) return;
    const auto where = current_position();
    error_ = Error{fmt::format("Syntax: {}:{} {}", where.line, where.column, message), where};
    XML_StopParser(parser_.get(), XML_FALSE);
}

void Reader::fail_with_expat_error() {
    const XML_Error code = XML_GetErrorCode(parser_.get());
    // Expat uses this code both for input without a root and for input that ends inside an
    // element. root_started_ tells them apart: "" has no root, "<a>" is not closed.
    if (code != XML_ERROR_NO_ELEMENTS) {
        const XML_LChar* message = XML_ErrorString(code);
        fail_at_current_position(message != nullptr ? message : "unknown XML error");
    } else if (root_started_) {
        fail_at_current_position("Unexpected end of stream: an element is not closed");
    } else {
        fail_at_current_position("Unexpected end of stream: no root element found");
    }
}

void Reader::flush_text() {
    const auto content = trim(text_);
    // Text is placed at the start tag of the element that holds it.
    if (!content.empty()) events_.push_back({Text{std::string(content)}, last_start_});
    // `content` points into text_, so clearing must wait until the event holds its copy. Without
    // clearing, the same text would be queued again at the next tag.
    text_.clear();
}

}  // namespace corvantis::xml
