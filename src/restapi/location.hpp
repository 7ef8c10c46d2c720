#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "restapi/json_reader.hpp"
#include "support/diagnostic.hpp"
#include "support/error.hpp"

namespace corvantis::restapi {

struct Location {
    std::string custom_id;
    std::string name;
    bool operator==(const Location&) const = default;
};

void describe(diag::Writer& w, const Location& location);

// Compact JSON, members in ascending byte order.
std::string to_json(const Location& location);

// Reads a `Locations` reply body: {"locations":[...]} (or the array forms). The error text is the
// JSON reader's, ending in " at line L column C".
Result<std::vector<Location>> read_locations(json::ListInput body);

}  // namespace corvantis::restapi
