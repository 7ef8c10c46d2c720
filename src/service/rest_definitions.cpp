/*
 * Reads both lists through the client and moves them into one result, so a caller gets the two
 * together or an error, not half of them.
 */
#include "service/rest_definitions.hpp"

namespace corvantis::service {

Result<RestDefinitions> read_rest_definitions(restapi::RestClient& client) {
    auto locations = client.get_locations();
    if (!locations) return fail("Failed to get locations: " + locations.error().text);
    auto categories = client.get_categories();
    if (!categories) return fail("Failed to get categories: " + categories.error().text);
    return RestDefinitions{std::move(*locations), std::move(*categories)};
}

}  // namespace corvantis::service
