#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "restapi/json_reader.hpp"
#include "support/diagnostic.hpp"
#include "support/error.hpp"

namespace corvantis::restapi {

struct Category {
    std::string location_custom_id;
    std::string topic;
    std::string name;
    bool operator==(const Category&) const = default;
};

void describe(diag::Writer& w, const Category& category);

// Compact JSON: location_custom_id, name, topic.
std::string to_json(const Category& category);

// Reads a `Categories` reply body: {"categories":[...]} (or the array forms).
Result<std::vector<Category>> read_categories(json::ListInput body);

}  // namespace corvantis::restapi
