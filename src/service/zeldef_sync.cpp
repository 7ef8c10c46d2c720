#include "service/zeldef_sync.hpp"

#include "logging/logger.hpp"
#include "service/platform_record.hpp"

namespace corvantis::service {
namespace {

std::shared_ptr<spdlog::logger> sync_log() {
    return logging::get("corvantis::service::zeldef");
}

std::string message_text(const restapi::HttpError& error) {
    return error.text();
}

std::string diagnostic_form(const restapi::HttpError& error) {
    return diag::to_string(error);
}

// Where the names of a phase come from: the platform's are cut in log lines.
enum class Names { Definitions, Platform };

// One phase over its entries in ascending key order: each record is logged and sent, and its
// outcome logged. A failed call does not stop the phase; a stop request does.
template <typename Key, typename Send>
void run_phase(const restapi::RestClient& client, const std::map<Key, std::string>& entries, std::string_view verb,
               Names names, Send send, std::string (*error_text)(const restapi::HttpError&)) {
    const auto log = sync_log();
    for (const auto& [key, name] : entries) {
        if (client.stopping()) return;
        const auto record = to_record(key, name);
        log->info("Rest API {} {}", verb,
                  names == Names::Platform ? logged_platform_record(record) : diag::to_string(record));
        if (const auto result = send(record)) {
            log->info("Rest API {} success", verb);
        } else {
            log->error("Rest API {} failure: {}", verb, error_text(result.error()));
        }
    }
}

}  // namespace

// Besides its name, a category's form is about 180 bytes and a location's about 80.
std::size_t new_definitions_line_size(const zeldef::ZelConfig& definitions) {
    std::size_t size = 80;  // the frame: "new zeldefs: ZelConfig {" and its two empty maps
    for (const auto& [id, location] : definitions.locations) size += location.name.size() + 128;
    for (const auto& [key, category] : definitions.categories) size += category.name.size() + 256;
    return size;
}

ZelDefService::ZelDefService(zeldef::SharedZelConfig definitions, std::shared_ptr<restapi::RestClient> client)
    : definitions_(std::move(definitions)), client_(std::move(client)) {}

asio::awaitable<Result<void>> ZelDefService::update(zeldef::ZelConfig definitions) {
    auto in_force = co_await definitions_->write();
    const auto log = sync_log();
    if (log->should_log(spdlog::level::info)) {
        // Megabytes for large definitions: written in place, then logged as they are.
        diag::Writer line(diag::Style::MultiLine);
        line.reserve(new_definitions_line_size(definitions));
        line.raw("new zeldefs: ");
        line.value(definitions);
        const std::string text = std::move(line).take();
        log->info(std::string_view(text));
    }
    *in_force = std::move(definitions);
    co_return synchronise(*in_force);  // the write lock is held: nobody else sees it until the end
}

Result<void> ZelDefService::synchronise(const zeldef::ZelConfig& definitions) {
    const auto rest = read_rest_definitions(*client_);
    if (!rest) return std::unexpected(rest.error());

    const auto plan = plan_sync(definitions, *rest);
    for (const auto& left_out : plan.left_out) sync_log()->error("{}", left_out);

    sync_locations(plan.locations);
    sync_categories(plan.categories);
    return {};
}

// Deletes, then puts, then posts; post failures are shown in full.
void ZelDefService::sync_locations(const MapDiff<std::uint32_t, std::string>& diff) {
    auto& client = *client_;
    run_phase(
        client, diff.removed, "delete", Names::Platform, [&](const auto& r) { return client.delete_location(r); },
        message_text);
    run_phase(
        client, diff.changed, "put", Names::Definitions, [&](const auto& r) { return client.put_location(r); },
        message_text);
    run_phase(
        client, diff.added, "post", Names::Definitions, [&](const auto& r) { return client.post_location(r); },
        diagnostic_form);
}

void ZelDefService::sync_categories(const MapDiff<zeldef::CategoryKey, std::string>& diff) {
    auto& client = *client_;
    run_phase(
        client, diff.removed, "delete", Names::Platform, [&](const auto& r) { return client.delete_category(r); },
        message_text);
    run_phase(
        client, diff.changed, "put", Names::Definitions, [&](const auto& r) { return client.put_category(r); },
        message_text);
    run_phase(
        client, diff.added, "post", Names::Definitions, [&](const auto& r) { return client.post_category(r); },
        diagnostic_form);
}

}  // namespace corvantis::service
