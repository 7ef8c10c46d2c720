/*
 * Writes a category as compact JSON and reads a list of them from a reply body, leaving the
 * parsing to the shared record reader, which is driven by categories_shape.
 */
#include "restapi/category.hpp"

#include "restapi/json_writer.hpp"

namespace corvantis::restapi {
namespace {

// {"categories":[{"location_custom_id":"7","topic":"12","name":"Brand"}]}, or the array forms.
const json::ListShape categories_shape{
    .outer_name = "Categories",
    .list_field = "categories",
    .record_name = "Category",
    .fields = {"location_custom_id", "topic", "name"},
};

}  // namespace

void describe(diag::Writer& w, const Category& category) {
    w.record("Category")
        .field("location_custom_id", category.location_custom_id)
        .field("topic", category.topic)
        .field("name", category.name);
}

std::string to_json(const Category& category) {
    return to_compact_json(
        {{"location_custom_id", category.location_custom_id}, {"topic", category.topic}, {"name", category.name}});
}

Result<std::vector<Category>> read_categories(json::ListInput body) {
    // The indexes follow the order of categories_shape.fields, and the initialiser follows the
    // member order of Category. All three are strings, so a change to one order alone would still
    // compile and swap values silently.
    return json::read_records<Category>(body, categories_shape, [](std::span<std::string> fields) {
        return Category{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
    });
}

}  // namespace corvantis::restapi
