/*
 * Fills the fields of a record from the reader's events. Attributes are taken first, then each
 * child element goes to the list, to a scalar field or to the skipper. Whichever takes it must
 * consume events through the child's end tag, so that the record loop next sees a direct child or
 * the record's own end. Failures are returned at once and leave the reader where it stopped.
 */
#include "support/xml_mapping.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include "support/diagnostic.hpp"
#include "support/parse_u32.hpp"

namespace corvantis::xml {
namespace {

std::unexpected<Error> duplicate_field(std::string_view name) {
    return fail(fmt::format("custom: duplicate field `{}`", name));
}

std::unexpected<Error> missing_field(std::string_view name) {
    return fail(fmt::format("custom: missing field `{}`", name));
}

std::unexpected<Error> unexpected_event(std::string_view expected, const Event& found) {
    return fail(fmt::format("Expected token {}, found {}", expected, describe_event(found)));
}

// A list is made of elements: <Root Location="1"> cannot give one.
std::unexpected<Error> list_given_as_attribute(const Attribute& attribute) {
    return fail(
        fmt::format("custom: invalid type: string \"{}\", expected a sequence", diag::escape_text(attribute.value)));
}

// Skips the content of the element whose start tag was just read, up to its end tag.
Result<void> skip_element(Reader& reader) {
    // depth counts the open elements, starting with the one the caller has entered, so a nested
    // element of the same name does not end the skip early.
    for (std::size_t depth = 1; depth > 0;) {
        auto event = reader.next();
        if (!event) return std::unexpected(std::move(event.error()));
        if (std::holds_alternative<StartElement>(*event)) {
            ++depth;
        } else if (std::holds_alternative<EndElement>(*event)) {
            --depth;
        } else if (std::holds_alternative<EndDocument>(*event)) {
            // The reader keeps returning EndDocument once it is done, so without this exit the
            // loop would not end.
            return unexpected_event("EndElement", *event);
        }
    }
    return {};
}

// The text of the element whose start tag was just read, up to its end tag; "" when empty.
Result<std::string> read_text(Reader& reader) {
    auto event = reader.next();
    if (!event) return std::unexpected(std::move(event.error()));
    // The reader drops blank text, so an element holding only spaces also arrives as a start tag
    // followed directly by its end tag.
    if (std::holds_alternative<EndElement>(*event)) return std::string();
    auto* text = std::get_if<Text>(&*event);
    if (text == nullptr) return unexpected_event("Characters", *event);
    auto end = reader.next();
    if (!end) return std::unexpected(std::move(end.error()));
    // Text is already joined across comments, so another event here means a child element, as in
    // <Name>a<b/></Name>.
    if (!std::holds_alternative<EndElement>(*end)) return unexpected_event("EndElement", *end);
    return std::move(text->content);
}

// Null means that no field has this name; the callers then skip the input.
ScalarField* find_field(std::initializer_list<ScalarField*> fields, std::string_view name) {
    const auto found = std::ranges::find(fields, name, &ScalarField::name);
    return found == fields.end() ? nullptr : *found;
}

// Where the children of a record stand relative to the run of its list's elements.
enum class ListRun { NotStarted, Open, Ended };

// The list's name is tried before the scalar fields. `run` is carried through all children of one
// record: for a list of A, the children A, A, B, A make it Open, Open, Ended, and the last A fails
// as a duplicate.
Result<void> read_child(Reader& reader, const StartElement& child, std::initializer_list<ScalarField*> fields,
                        const ListField* list, ListRun& run) {
    if (list != nullptr && child.name == list->name) {
        if (run == ListRun::Ended) return duplicate_field(list->name);
        run = ListRun::Open;
        return list->read_item(child);
    }
    // Any other element ends the run, even one that is skipped below. Text never gets here, so it
    // leaves the run open.
    if (run == ListRun::Open) run = ListRun::Ended;
    if (auto* field = find_field(fields, child.name)) return field->take_element(reader);
    return skip_element(reader);
}

Result<void> read_attributes(const StartElement& element, std::initializer_list<ScalarField*> fields,
                             const ListField* list) {
    for (const auto& attribute : element.attributes) {
        if (list != nullptr && attribute.name == list->name) {
            return list_given_as_attribute(attribute);
        }
        auto* field = find_field(fields, attribute.name);
        if (field == nullptr) continue;
        if (auto taken = field->take_attribute(attribute.value); !taken) return taken;
    }
    return {};
}

// A field with a fallback holds a value from the start, so only a required one can be found
// missing.
Result<void> check_required(std::initializer_list<ScalarField*> fields) {
    const auto missing = std::ranges::find_if(fields, [](auto* f) { return !f->has_value(); });
    if (missing != fields.end()) return missing_field((*missing)->name());
    return {};
}

Result<void> read_any_record(Reader& reader, const StartElement& element, std::initializer_list<ScalarField*> fields,
                             const ListField* list) {
    // As attributes come first, a field given both ways fails at its child element.
    if (auto attributes = read_attributes(element, fields, list); !attributes) return attributes;
    auto run = ListRun::NotStarted;
    while (true) {
        auto event = reader.next();
        if (!event) return std::unexpected(std::move(event.error()));
        // Children consume their own end tags, so this one closes the record. Only now is it
        // certain that a field was not given.
        if (std::holds_alternative<EndElement>(*event)) return check_required(fields);
        if (std::holds_alternative<EndDocument>(*event)) {
            return unexpected_event("EndElement", *event);
        }
        const auto* child = std::get_if<StartElement>(&*event);
        if (child == nullptr) continue;  // text between fields is ignored
        if (auto read = read_child(reader, *child, fields, list, run); !read) return read;
    }
}

}  // namespace

// Accepts a root of any name; checking the name is left to the caller.
Result<StartElement> read_root(Reader& reader) {
    auto event = reader.next();
    if (!event) return std::unexpected(std::move(event.error()));
    auto* root = std::get_if<StartElement>(&*event);
    if (root == nullptr) return unexpected_event("StartElement", *event);
    return std::move(*root);
}

Result<void> ScalarField::take_attribute(std::string_view value) {
    // Claiming first means that a second occurrence is reported as a duplicate, even when its
    // value is malformed too.
    if (auto claimed = claim(); !claimed) return claimed;
    return store_attribute(value);
}

Result<void> ScalarField::take_element(Reader& reader) {
    // A duplicate returns with the element's content still unread, so the reader stands inside the
    // element and the record cannot be read on.
    if (auto claimed = claim(); !claimed) return claimed;
    return store_element(reader);
}

// given_ is kept apart from has_value(), which a fallback makes true before anything is read.
// Without it, a first value that replaces a fallback would look like a duplicate.
Result<void> ScalarField::claim() {
    if (given_) return duplicate_field(name_);
    given_ = true;
    return {};
}

Result<std::string> ScalarValue<std::string>::from_attribute(std::string_view value) {
    return std::string(value);
}

Result<std::string> ScalarValue<std::string>::from_element(Reader& reader) {
    return read_text(reader);
}

namespace {

Result<std::uint32_t> read_number(std::string_view text) {
    const auto number = parse_u32(text);
    // The prefix is added here, so 4294967296 gives "ParseIntError: number too large to fit in
    // target type".
    if (!number) return fail("ParseIntError: " + std::string(message_text(number.error())));
    return *number;
}

}  // namespace

// The value is not trimmed: " 5" fails as an invalid digit, while the same text in an element is
// read as 5.
Result<std::uint32_t> ScalarValue<std::uint32_t>::from_attribute(std::string_view value) {
    return read_number(value);
}

Result<std::uint32_t> ScalarValue<std::uint32_t>::from_element(Reader& reader) {
    auto text = read_text(reader);
    if (!text) return std::unexpected(std::move(text.error()));
    if (text->empty()) return fail("Expected token EndElement, found Characters");
    return read_number(*text);
}

Result<void> read_record(Reader& reader, const StartElement& element, std::initializer_list<ScalarField*> fields) {
    return read_any_record(reader, element, fields, nullptr);
}

Result<void> read_record(Reader& reader, const StartElement& element, std::initializer_list<ScalarField*> fields,
                         const ListField& list) {
    // The pointer is used only during this call, so a temporary made by list_of can be passed.
    return read_any_record(reader, element, fields, &list);
}

}  // namespace corvantis::xml
