#pragma once

// Maps the events of an XML reader onto records:
//   <Alarm Code="3"><Name>Fire</Name><Extra><x/></Extra></Alarm>
// A scalar field is given once, as an attribute or as a child element; a list is one unbroken
// run of sibling elements; other attributes, elements (with their content) and text are skipped.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/xml_reader.hpp"

namespace corvantis::xml {

// The first event of a document: the root's start tag.
Result<StartElement> read_root(Reader& reader);

// A field named by `name`, taking its value from an attribute or a child element.
class ScalarField {
public:
    explicit ScalarField(std::string_view name) : name_(name) {}
    virtual ~ScalarField() = default;
    ScalarField(const ScalarField&) = delete;
    ScalarField& operator=(const ScalarField&) = delete;

    std::string_view name() const { return name_; }
    // False for a required field that was not given.
    virtual bool has_value() const = 0;

    // Both fail when the field was given before.
    Result<void> take_attribute(std::string_view value);
    // Reads the child element whose start tag was just read, up to its end tag.
    Result<void> take_element(Reader& reader);

protected:
    virtual Result<void> store_attribute(std::string_view value) = 0;
    virtual Result<void> store_element(Reader& reader) = 0;

private:
    Result<void> claim();

    std::string_view name_;
    bool given_ = false;
};

// How a value of type T is read from an attribute or an element.
template <typename T>
struct ScalarValue;

// Attribute values are taken as delivered; element text is trimmed and may be empty.
template <>
struct ScalarValue<std::string> {
    static Result<std::string> from_attribute(std::string_view value);
    static Result<std::string> from_element(Reader& reader);
};

// Decimal, 0 to 4294967295; an element must hold digits.
template <>
struct ScalarValue<std::uint32_t> {
    static Result<std::uint32_t> from_attribute(std::string_view value);
    static Result<std::uint32_t> from_element(Reader& reader);
};

// A field without a fallback is required. value() may be read once read_record succeeded.
template <typename T>
class Field final : public ScalarField {
public:
    explicit Field(std::string_view name) : ScalarField(name) {}
    Field(std::string_view name, T fallback) : ScalarField(name), value_(std::move(fallback)) {}

    bool has_value() const override { return value_.has_value(); }
    const T& value() const { return *value_; }

private:
    Result<void> store_attribute(std::string_view value) override {
        return store(ScalarValue<T>::from_attribute(value));
    }
    Result<void> store_element(Reader& reader) override { return store(ScalarValue<T>::from_element(reader)); }
    Result<void> store(Result<T> value) {
        if (!value) return std::unexpected(std::move(value.error()));
        value_ = std::move(*value);
        return {};
    }

    std::optional<T> value_;
};

// A list of records, each an element named `name`; `read_item` gets an item's start tag and
// reads it up to its end tag.
struct ListField {
    std::string_view name;
    std::function<Result<void>(const StartElement&)> read_item;
};

// A list whose items `read_item` reads from their start tags and appends to `items`.
template <typename T, typename ReadItem>
ListField list_of(std::string_view name, std::vector<T>& items, ReadItem read_item) {
    return {name, [&items, read_item](const StartElement& start) -> Result<void> {
                auto item = read_item(start);
                if (!item) return std::unexpected(std::move(item.error()));
                items.push_back(std::move(*item));
                return {};
            }};
}

// Reads the attributes and content of `element`, whose start tag was just read, up to its end
// tag, filling `fields` and the items of `list`. Then fails for the first of `fields`, in their
// order, that is required and missing.
Result<void> read_record(Reader& reader, const StartElement& element, std::initializer_list<ScalarField*> fields);
Result<void> read_record(Reader& reader, const StartElement& element, std::initializer_list<ScalarField*> fields,
                         const ListField& list);

}  // namespace corvantis::xml
