#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "restapi/body_buffer.hpp"
#include "support/error.hpp"

// Reading of the REST API's list replies with the error texts of serde_json, the reader of the
// original service: "missing field `name` at line 1 column 30", "invalid type: integer `5`,
// expected a string at line 1 column 16", "EOF while parsing a value at line 1 column 0".
namespace corvantis::restapi::json {

// A reply of the form {"<list_field>": [<record>, ...]} whose records have text members only.
// Each record may also be written as an array of its members in declaration order, and the
// outer record as an array holding the list: [[["7", "Hall"]]].
struct ListShape {
    std::string_view outer_name;           // "Locations"
    std::string_view list_field;           // "locations"
    std::string_view record_name;          // "Location"
    std::vector<std::string_view> fields;  // "custom_id", "name": declaration order
};

// The text a list is read from. A reply body in a BodyBuffer is handed back as it is read, so
// that the records read and the body they came from are not resident at once.
class ListInput {
public:
    ListInput(std::string_view text) : text_(text) {}
    ListInput(const std::string& text) : text_(text) {}
    ListInput(const char* text) : text_(text) {}
    ListInput(BodyBuffer& body) : text_(body.view()), body_(&body) {}

    std::string_view text() const { return text_; }
    // Nothing before `offset` will be read again.
    void release_before(std::size_t offset) const {
        if (body_ != nullptr) body_->release_before(offset);
    }

private:
    std::string_view text_;
    BodyBuffer* body_ = nullptr;
};

// Receives the member values of one record, in declaration order, as soon as it is read.
using RecordSink = std::function<void(std::span<std::string> fields)>;

// Reads `input` as one value of `shape` followed by nothing but whitespace. Members with other
// names are skipped whatever their value. Never throws; the error text ends with
// " at line {line} column {column}", the column being that of the last byte read.
Result<void> read_list(ListInput input, const ListShape& shape, const RecordSink& sink);

// The number of records in `body`, read as read_list reads it but keeping no text, or its fault:
// so that the records can be given their room at once rather than by doubling.
Result<std::size_t> count_list(std::string_view body, const ListShape& shape);

// The records of `input`, each made from its member values. They are counted first and given
// their room at once: a list grown by doubling would, while moving a million records, hold them
// one and a half times over.
template <typename Record>
Result<std::vector<Record>> read_records(ListInput input, const ListShape& shape,
                                         Record (*make)(std::span<std::string> fields)) {
    auto count = count_list(input.text(), shape);
    if (!count) return std::unexpected(std::move(count.error()));
    std::vector<Record> records;
    records.reserve(*count);
    auto read = read_list(input, shape, [&](std::span<std::string> fields) { records.push_back(make(fields)); });
    if (!read) return std::unexpected(std::move(read.error()));
    return records;
}

}  // namespace corvantis::restapi::json
