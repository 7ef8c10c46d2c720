/*
 * Works out the writes that would make the REST API's locations and categories match the
 * definitions. plan_sync turns both sides into maps from numeric ids to names, compares them, and
 * then trims the category removals. REST entries without numeric ids are set aside as log texts in
 * left_out. to_record leads back from a map entry to a record with text ids.
 */
#include "service/sync_plan.hpp"

#include <fmt/format.h>

#include "service/platform_record.hpp"
#include "support/parse_u32.hpp"

namespace corvantis::service {
namespace {

LocationMap wanted_locations(const zeldef::ZelConfig& definitions) {
    LocationMap map;
    // The end hint makes each insertion cheap when the source is in key order; the result is the
    // same without it.
    for (const auto& [id, location] : definitions.locations) map.emplace_hint(map.end(), id, location.name);
    return map;
}

CategoryMap wanted_categories(const zeldef::ZelConfig& definitions) {
    CategoryMap map;
    for (const auto& [key, category] : definitions.categories) map.emplace_hint(map.end(), key, category.name);
    return map;
}

// REST entries whose ids are not numbers cannot be compared.
void leave_out(std::vector<std::string>& left_out, const auto& record) {
    left_out.push_back(fmt::format("Rest API entry without a numeric id left out: {}", logged_platform_record(record)));
}

LocationMap actual_locations(const std::vector<restapi::Location>& locations, std::vector<std::string>& left_out) {
    LocationMap map;
    for (const auto& location : locations) {
        const auto id = parse_u32(location.custom_id);
        if (!id) {
            leave_out(left_out, location);
            continue;
        }
        // When two REST entries have the same numeric id, the later one wins.
        map.insert_or_assign(*id, location.name);
    }
    return map;
}

CategoryMap actual_categories(const std::vector<restapi::Category>& categories, std::vector<std::string>& left_out) {
    CategoryMap map;
    for (const auto& category : categories) {
        const auto location_id = parse_u32(category.location_custom_id);
        const auto topic = parse_u32(category.topic);
        // One id that is not a number is enough to leave the category out, as the key needs both.
        if (!location_id || !topic) {
            leave_out(left_out, category);
            continue;
        }
        map.insert_or_assign({*location_id, *topic}, category.name);
    }
    return map;
}

template <typename Key>
std::size_t write_count(const MapDiff<Key, std::string>& diff) {
    return diff.removed.size() + diff.changed.size() + diff.added.size();
}

}  // namespace

bool SyncPlan::has_writes() const {
    return write_count() > 0;
}

std::size_t SyncPlan::write_count() const {
    // The service:: prefix is needed: inside the class the member of the same name hides the
    // function template.
    return service::write_count(locations) + service::write_count(categories);
}

SyncPlan plan_sync(const zeldef::ZelConfig& definitions, const RestDefinitions& rest) {
    SyncPlan plan;
    // The definitions go first as the wanted side; swapped, additions and removals would trade
    // places.
    plan.locations = diff_maps(wanted_locations(definitions), actual_locations(rest.locations, plan.left_out));
    plan.categories = diff_maps(wanted_categories(definitions), actual_categories(rest.categories, plan.left_out));
    // Needs both diffs finished. If location 12 is removed, the removal of category (12, 3) is
    // dropped and the plan counts one write for the two.
    std::erase_if(plan.categories.removed,
                  [&](const auto& entry) { return plan.locations.removed.contains(entry.first.first); });
    return plan;
}

restapi::Location to_record(std::uint32_t id, const std::string& name) {
    return restapi::Location{std::to_string(id), name};
}

// The key is location first, category second; both are the same type, so a swap would still
// compile.
restapi::Category to_record(const zeldef::CategoryKey& key, const std::string& name) {
    return restapi::Category{std::to_string(key.first), std::to_string(key.second), name};
}

}  // namespace corvantis::service
