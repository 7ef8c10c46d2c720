#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Receives the member values of one record, in declaration order, as soon as it is read.
using RecordSink = std::function<void(std::span<std::string> fields)>;

// Reads `body` as one value of `shape` followed by nothing but whitespace. Members with other
// names are skipped whatever their value. Never throws; the error text ends with
// " at line {line} column {column}", the column being that of the last byte read.
Result<void> read_list(std::string_view body, const ListShape& shape, const RecordSink& sink);

}  // namespace corvantis::restapi::json
