/*
 * Installs new definitions and then brings the REST API in line with them. An update takes the
 * write lock, replaces the shared definitions, reads the API's locations and categories, reduces
 * both sides to maps from numeric key to name, and diffs them. The differences go out as deletes,
 * puts and posts, locations before categories. A failure to read either list ends the run before
 * anything is written, while a failed write is logged and the run goes on.
 */
#include "service/zeldef.hpp"

#include "logging/logger.hpp"
#include "support/parse_u32.hpp"

namespace corvantis::service {
namespace {

std::shared_ptr<spdlog::logger> sync_log() {
    return logging::get("corvantis::service::zeldef");
}

LocationMap wanted_locations(const zeldef::ZelConfig& definitions) {
    LocationMap map;
    // The end hint makes an insert cheap when ids arrive in ascending order; any other order gives
    // the same map, just more slowly.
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
        // Overwrites where emplace would keep the first: entries 7 "A" and then 7 "B" leave 7 "B".
        map.insert_or_assign(*id, location.name);
    }
    return map;
}

CategoryMap actual_categories(const std::vector<restapi::Category>& categories) {
    CategoryMap map;
    for (const auto& category : categories) {
        const auto location_id = parse_u32(category.location_custom_id);
        const auto topic = parse_u32(category.topic);
        // The key needs both numbers, so one unusable half leaves out the whole category.
        if (!location_id || !topic) {
            report_unusable(category);
            continue;
        }
        map.insert_or_assign({*location_id, *topic}, category.name);
    }
    return map;
}

// Rebuilds the record from the numeric key, so the id sent is plain decimal and not the text the
// API listed.
restapi::Location to_record(std::uint32_t id, const std::string& name) {
    return restapi::Location{std::to_string(id), name};
}

restapi::Category to_record(const zeldef::CategoryKey& key, const std::string& name) {
    return restapi::Category{std::to_string(key.first), std::to_string(key.second), name};
}

// Shares its signature with diagnostic_form so that run_phase can take either as a plain function
// pointer.
std::string message_text(const restapi::HttpError& error) {
    return error.text();
}

std::string diagnostic_form(const restapi::HttpError& error) {
    return diag::to_string(error);
}

// One phase over its entries in ascending key order: each record is logged and sent, and its
// outcome logged. A failed call does not stop the phase.
template <typename Key, typename Send>
void run_phase(const std::map<Key, std::string>& entries, std::string_view verb, Send send,
               std::string (*error_text)(const restapi::HttpError&)) {
    const auto log = sync_log();
    for (const auto& [key, name] : entries) {
        const auto record = to_record(key, name);
        log->info("Rest API {} {}", verb, diag::to_string(record));
        if (const auto result = send(record)) {
            log->info("Rest API {} success", verb);
        } else {
            log->error("Rest API {} failure: {}", verb, error_text(result.error()));
        }
    }
}

}  // namespace

ZelDefService::ZelDefService(zeldef::SharedZelConfig definitions, std::shared_ptr<restapi::RestClient> client)
    : definitions_(std::move(definitions)), client_(std::move(client)) {}

// The new definitions stay in force even when synchronise fails; the caller then gets the error,
// but nothing is rolled back.
asio::awaitable<Result<void>> ZelDefService::update(zeldef::ZelConfig definitions) {
    auto in_force = co_await definitions_->write();
    const auto log = sync_log();
    // The level check avoids building the whole multi-line text when it would be discarded. It has
    // to come before the move below, which gives the definitions away.
    if (log->should_log(spdlog::level::info)) log->info("new zeldefs: {}", diag::to_multiline(definitions));
    *in_force = std::move(definitions);
    co_return synchronise(*in_force);  // the write lock is held: nobody else sees it until the end
}

// Fetches both lists before the first write, so a failed read leaves the API as it was. Success
// means that the lists were read and the phases ran, not that each write succeeded.
Result<void> ZelDefService::synchronise(const zeldef::ZelConfig& definitions) {
    auto locations = client_->get_locations();
    if (!locations) return fail("Failed to get locations: " + locations.error().text);
    auto categories = client_->get_categories();
    if (!categories) return fail("Failed to get categories: " + categories.error().text);

    // Wanted goes first, actual second. With wanted {1: "A", 2: "B"} and actual {2: "C", 3: "D"},
    // 1 is posted, 2 is put and 3 is deleted.
    const auto location_diff = diff_maps(wanted_locations(definitions), actual_locations(*locations));
    // Not const, because entries are erased from it next: with location 3 removed, category {3, 8}
    // drops out of the deletes while {2, 8} stays.
    auto category_diff = diff_maps(wanted_categories(definitions), actual_categories(*categories));
    // A deleted location takes its categories with it.
    std::erase_if(category_diff.removed,
                  [&](const auto& entry) { return location_diff.removed.contains(entry.first.first); });

    // Locations go first so that a new location has been posted before the categories that refer
    // to it.
    sync_locations(location_diff);
    sync_categories(category_diff);
    return {};
}

// Deletes, then puts, then posts; post failures are shown in full.
void ZelDefService::sync_locations(const MapDiff<std::uint32_t, std::string>& diff) {
    auto& client = *client_;
    run_phase(
        diff.removed, "delete", [&](const auto& r) { return client.delete_location(r); }, message_text);
    run_phase(
        diff.changed, "put", [&](const auto& r) { return client.put_location(r); }, message_text);
    run_phase(
        diff.added, "post", [&](const auto& r) { return client.post_location(r); }, diagnostic_form);
}

void ZelDefService::sync_categories(const MapDiff<zeldef::CategoryKey, std::string>& diff) {
    auto& client = *client_;
    run_phase(
        diff.removed, "delete", [&](const auto& r) { return client.delete_category(r); }, message_text);
    run_phase(
        diff.changed, "put", [&](const auto& r) { return client.put_category(r); }, message_text);
    run_phase(
        diff.added, "post", [&](const auto& r) { return client.post_category(r); }, diagnostic_form);
}

}  // namespace corvantis::service
