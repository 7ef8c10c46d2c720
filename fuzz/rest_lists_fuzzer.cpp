// The REST API's replies to GET /Locations and GET /Categories, read by the two list readers.
// Checked beyond "no crash":
// - only a well-formed JSON text is read (a number too large for a double included);
// - a failure is one line ending in " at line L column C", a place inside the body;
// - the records, written as the service writes them and put back into a list, read back equal
//   (the writer replaces ill-formed UTF-8, so this holds only if the texts read are valid).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "restapi/category.hpp"
#include "restapi/location.hpp"

namespace {

using corvantis::fuzz::require;
using namespace corvantis::restapi;

std::size_t read_number(std::string_view& text) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    require(ec == std::errc(), "a place has its numbers");
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// "... at line 2 column 5": line 2 exists and has at least 5 bytes (column 0: nothing read).
void check_failure(std::string_view body, std::string_view text) {
    require(text.find_first_of("\r\n") == std::string_view::npos, "a failure is one line");
    const std::size_t at = text.rfind(" at line ");
    require(at != std::string_view::npos, "a failure names its place");
    std::string_view place = text.substr(at + 9);
    const std::size_t line = read_number(place);
    require(place.starts_with(" column "), "a place has a line and a column");
    place.remove_prefix(8);
    const std::size_t column = read_number(place);
    require(place.empty(), "the place ends the failure");

    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        start = body.find('\n', start);
        require(start != std::string_view::npos, "the line of a failure exists");
        ++start;
    }
    const std::size_t length = std::min(body.find('\n', start), body.size()) - start;
    require(column <= length, "the column of a failure lies on its line");
}

// nlohmann refuses a number too large for a double, which JSON allows and serde_json skips where
// no value is wanted: a text with one counts as well-formed, the rest of it unchecked.
bool well_formed(std::string_view body) {
    if (nlohmann::json::accept(body)) return true;
    try {
        (void)nlohmann::json::parse(body);
    } catch (const nlohmann::json::out_of_range& e) {
        return e.id == 406;
    } catch (const nlohmann::json::exception&) {
    }
    return false;
}

template <typename Record, typename Reader>
void check_list(std::string_view body, std::string_view list_field, Reader read) {
    const auto records = read(body);
    if (!records) {
        check_failure(body, records.error().text);
        return;
    }
    require(well_formed(body), "only well-formed JSON is read");
    std::string written = "{\"" + std::string(list_field) + "\":[";
    for (const Record& record : *records) {
        if (&record != &records->front()) written += ',';
        written += to_json(record);
    }
    written += "]}";
    const auto again = read(written);
    require(again.has_value() && *again == *records, "records written back read back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    check_list<Location>(body, "locations", read_locations);
    check_list<Category>(body, "categories", read_categories);
    return 0;
}
