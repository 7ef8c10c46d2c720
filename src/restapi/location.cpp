#include "restapi/location.hpp"

#include "restapi/json_writer.hpp"

namespace corvantis::restapi {
namespace {

// {"locations":[{"custom_id":"7","name":"Hall"}]}, or the array forms [[["7","Hall"]]].
const json::ListShape locations_shape{
    .outer_name = "Locations",
    .list_field = "locations",
    .record_name = "Location",
    .fields = {"custom_id", "name"},
};

}  // namespace

void describe(diag::Writer& w, const Location& location) {
    w.record("Location").field("custom_id", location.custom_id).field("name", location.name);
}

std::string to_json(const Location& location) {
    return to_compact_json({{"custom_id", location.custom_id}, {"name", location.name}});
}

Result<std::vector<Location>> read_locations(json::ListInput body) {
    return json::read_records<Location>(body, locations_shape, [](std::span<std::string> fields) {
        return Location{std::move(fields[0]), std::move(fields[1])};
    });
}

}  // namespace corvantis::restapi
