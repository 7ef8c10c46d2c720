#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "restapi/category.hpp"
#include "restapi/location.hpp"
#include "service/map_diff.hpp"
#include "service/rest_definitions.hpp"
#include "zeldef/model.hpp"

namespace corvantis::service {

using LocationMap = std::map<std::uint32_t, std::string>;
using CategoryMap = std::map<zeldef::CategoryKey, std::string>;

// What a synchronisation writes to make the REST API mirror the definitions. Only numbers and
// names take part. Sent in this order: location deletes, puts, posts, then the same for the
// categories, each in ascending key order.
struct SyncPlan {
    MapDiff<std::uint32_t, std::string> locations;
    // Without the categories of deleted locations: they go with their location.
    MapDiff<zeldef::CategoryKey, std::string> categories;
    // One Error text per REST entry whose ids are not numbers; no write is derived from it.
    std::vector<std::string> left_out;

    bool has_writes() const;
    std::size_t write_count() const;
};

// Compares the definitions with what the REST API holds; of REST entries with the same key, the
// one listed last counts.
SyncPlan plan_sync(const zeldef::ZelConfig& definitions, const RestDefinitions& rest);

// The records sent for one entry of a plan: ids in decimal without leading zeros.
restapi::Location to_record(std::uint32_t id, const std::string& name);
restapi::Category to_record(const zeldef::CategoryKey& key, const std::string& name);

// Calls visit(verb, record) for every write of the plan in sending order; the verb is "delete",
// "put" or "post", the record a restapi::Location or restapi::Category.
template <typename Visit>
void for_each_write(const SyncPlan& plan, Visit&& visit) {
    const auto phases = [&](const auto& diff) {
        for (const auto& [key, name] : diff.removed) visit(std::string_view("delete"), to_record(key, name));
        for (const auto& [key, name] : diff.changed) visit(std::string_view("put"), to_record(key, name));
        for (const auto& [key, name] : diff.added) visit(std::string_view("post"), to_record(key, name));
    };
    phases(plan.locations);
    phases(plan.categories);
}

}  // namespace corvantis::service
