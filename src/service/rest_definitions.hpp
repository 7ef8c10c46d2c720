#pragma once

#include <vector>

#include "restapi/category.hpp"
#include "restapi/location.hpp"
#include "restapi/restclient.hpp"
#include "support/error.hpp"

namespace corvantis::service {

// The locations and categories the REST API holds, in the order its replies list them.
struct RestDefinitions {
    std::vector<restapi::Location> locations;
    std::vector<restapi::Category> categories;
};

// The two reads of a synchronisation, locations first. Errors: "Failed to get locations: {error}"
// and "Failed to get categories: {error}"; the categories are not asked for when the first fails.
Result<RestDefinitions> read_rest_definitions(restapi::RestClient& client);

}  // namespace corvantis::service
