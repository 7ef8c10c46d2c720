#include "service/zeldef.hpp"

#include "logger.hpp"
#include "support/parse_u32.hpp"

namespace corvantis::service {
namespace {

std::shared_ptr<spdlog::logger> sync_log() {
    return logging::get("corvantis::service::zeldef");
}

LocationMap wanted_locations(const zeldef::ZelConfig& definitions) {
    LocationMap map;
    for (const auto& [id, location] : definitions.locations) map.emplace_hint(map.end(), id, location.name);
    return map;
}

CategoryMap wanted_categories(const zeldef::ZelConfig& definitions) {
    CategoryMap map;
    for (const auto& [key, category] : definitions.categories) map.emplace_hint(map.end(), key, category.name);
    return map;
}

// REST entries whose ids are not numbers cannot be compared; no write is derived from them.
void report_unusable(const auto& record) {
    sync_log()->error("Rest API entry without a numeric id left out: {}", diag::to_string(record));
}

// The last entry of a key wins.
LocationMap actual_locations(const std::vector<restapi::Location>& locations) {
    LocationMap map;
    for (const auto& location : locations) {
        const auto id = parse_u32(location.custom_id);
        if (!id) {
            report_unusable(location);
            continue;
        }
        map.insert_or_assign(*id, location.name);
    }
    return map;
}

CategoryMap actual_categories(const std::vector<restapi::Category>& categories) {
    CategoryMap map;
    for (const auto& category : categories) {
        const auto location_id = parse_u32(category.location_custom_id);
        const auto topic = parse_u32(category.topic);
        if (!location_id || !topic) {
            report_unusable(category);
            continue;
        }
        map.insert_or_assign({*location_id, *topic}, category.name);
    }
    return map;
}

restapi::Location to_record(std::uint32_t id, const std::string& name) {
    return restapi::Location{std::to_string(id), name};
}

restapi::Category to_record(const zeldef::CategoryKey& key, const std::string& name) {
    return restapi::Category{std::to_string(key.first), std::to_string(key.second), name};
}

// Deletes, puts and posts, each phase in ascending key order. A failed call is logged and the
// run goes on with the next entry.
template <typename Key, typename Calls>
void apply(const MapDiff<Key, std::string>& diff, Calls calls) {
    const auto log = sync_log();
    for (const auto& [key, name] : diff.removed) {
        const auto record = to_record(key, name);
        log->info("Rest API delete {}", diag::to_string(record));
        if (const auto result = calls.remove(record)) {
            log->info("Rest API delete success");
        } else {
            log->error("Rest API delete failure: {}", result.error().text());
        }
    }
    for (const auto& [key, name] : diff.changed) {
        const auto record = to_record(key, name);
        log->info("Rest API put {}", diag::to_string(record));
        if (const auto result = calls.put(record)) {
            log->info("Rest API put success");
        } else {
            log->error("Rest API put failure: {}", result.error().text());
        }
    }
    for (const auto& [key, name] : diff.added) {
        const auto record = to_record(key, name);
        log->info("Rest API post {}", diag::to_string(record));
        if (const auto result = calls.post(record)) {
            log->info("Rest API post success");
        } else {
            log->error("Rest API post failure: {}", diag::to_string(result.error()));
        }
    }
}

}  // namespace

ZelDefService::ZelDefService(zeldef::SharedZelConfig definitions, std::shared_ptr<restapi::RestClient> client)
    : definitions_(std::move(definitions)), client_(std::move(client)) {}

asio::awaitable<Result<void>> ZelDefService::update(zeldef::ZelConfig definitions) {
    auto in_force = co_await definitions_->write();
    const auto log = sync_log();
    if (log->should_log(spdlog::level::info)) log->info("new zeldefs: {}", diag::to_multiline(definitions));
    *in_force = definitions;
    co_return synchronise(definitions);
}

Result<void> ZelDefService::synchronise(const zeldef::ZelConfig& definitions) {
    auto locations = client_->get_locations();
    if (!locations) return fail("Failed to get locations: " + locations.error().text);
    auto categories = client_->get_categories();
    if (!categories) return fail("Failed to get categories: " + categories.error().text);

    const auto location_diff = diff_maps(wanted_locations(definitions), actual_locations(*locations));
    auto category_diff = diff_maps(wanted_categories(definitions), actual_categories(*categories));
    // A deleted location takes its categories with it.
    std::erase_if(category_diff.removed,
                  [&](const auto& entry) { return location_diff.removed.contains(entry.first.first); });

    sync_locations(location_diff);
    sync_categories(category_diff);
    return {};
}

void ZelDefService::sync_locations(const MapDiff<std::uint32_t, std::string>& diff) {
    struct Calls {
        restapi::RestClient& client;
        auto remove(const restapi::Location& r) { return client.delete_location(r); }
        auto put(const restapi::Location& r) { return client.put_location(r); }
        auto post(const restapi::Location& r) { return client.post_location(r); }
    };
    apply(diff, Calls{*client_});
}

void ZelDefService::sync_categories(const MapDiff<zeldef::CategoryKey, std::string>& diff) {
    struct Calls {
        restapi::RestClient& client;
        auto remove(const restapi::Category& r) { return client.delete_category(r); }
        auto put(const restapi::Category& r) { return client.put_category(r); }
        auto post(const restapi::Category& r) { return client.post_category(r); }
    };
    apply(diff, Calls{*client_});
}

}  // namespace corvantis::service
