/*
 * Turns a decoded alarm into posts to the REST API. AlarmService::call drops one ignored pair,
 * finds the category, and lets the shared group table decide between posting the alarm and
 * restoring remembered ones. Both ways build their record with make_api_alarm and send it through
 * the same logging client. The group step has to precede the post, because a recover for a
 * remembered group is replaced by that group's restores.
 */
#include "service/alarm.hpp"

#include <algorithm>

#include "logging/logger.hpp"

namespace corvantis::service {
namespace {

constexpr std::uint32_t ignored_category_id = 50;

bool is_ignored(const Alarm& alarm) {
    return alarm.location_id == zeldef::ZEL_PO_LOCATION_ID && alarm.category_id == ignored_category_id;
}

}  // namespace

restapi::ApiAlarm make_api_alarm(const Alarm& alarm, const zeldef::ZelCategory& category, bool alarm_value) {
    const std::string& text = alarm.message.empty() ? category.name : alarm.message;
    // Location 12 with "Fire-door open" gives "12Fire_door_open". The alarm value is not part of
    // the id, so a remembered alarm's restore carries the same id as its first post.
    std::string unique_id = std::to_string(alarm.location_id) + text;
    std::replace(unique_id.begin(), unique_id.end(), ' ', '_');
    std::replace(unique_id.begin(), unique_id.end(), '-', '_');
    return restapi::ApiAlarm{
        .alarm_value = alarm_value,
        .category_topic = std::to_string(alarm.category_id),
        .location_custom_id = std::to_string(alarm.location_id),
        .message = text,
        .name = text,
        .unique_id = std::move(unique_id),
    };
}

AlarmService::AlarmService(zeldef::SharedZelConfig definitions, std::shared_ptr<restapi::RestClient> client,
                           std::shared_ptr<GroupAlarms> groups)
    : definitions_(std::move(definitions)), groups_(std::move(groups)), api_(ClientService(std::move(client))) {}

asio::awaitable<Result<void>> AlarmService::call(Alarm alarm) {
    // An ignored alarm counts as success, so it is answered like a handled one, without a lookup
    // or a post.
    if (is_ignored(alarm)) {
        logging::get("corvantis::service::alarm")->info("Ignoring alarm: Received alarm 50 location 9999");
        co_return Result<void>{};
    }
    const zeldef::ZelCategory category = co_await find_category(alarm);
    // Holds copies, so a remembered alarm is later restored under the category name it arrived
    // with, even if the definitions have changed since.
    AlarmInfo info{alarm, category};
    // An Active alarm of a grouped category is remembered here, before its own post, and stays
    // remembered if that post fails.
    auto outcome = co_await groups_->step(info);
    if (auto* group = std::get_if<RestoreGroup>(&outcome)) {
        co_return co_await restore({alarm.location_id, alarm.category_id}, std::move(group->alarms));
    }
    // General and Active both post true. A Recover gets this far when its category is not grouped
    // or nothing was remembered for it, and posts false.
    const bool active = alarm.alarm_kind != AlarmKind::Recover;
    ApiRequest request = make_api_alarm(alarm, category, active);
    const auto posted = co_await api_.call(std::move(request));
    if (!posted) co_return fail(posted.error().text());
    co_return Result<void>{};
}

// The category is copied out so that no reference into the definitions outlives the read lock.
asio::awaitable<zeldef::ZelCategory> AlarmService::find_category(const Alarm& alarm) {
    const auto definitions = co_await definitions_->read();
    const auto found = definitions->categories.find({alarm.location_id, alarm.category_id});
    if (found != definitions->categories.end()) co_return found->second;
    // An unknown pair is not an error: the placeholder name becomes the posted text if the alarm
    // has no message.
    co_return zeldef::ZelCategory{alarm.location_id, alarm.category_id, "Onbekend categorie", 0};
}

// Restores every remembered alarm. Entries whose post failed go back into the group so that
// the PO server's repeated recover message restores them; the restored ones are not posted again.
asio::awaitable<Result<void>> AlarmService::restore(const zeldef::CategoryKey& key, std::vector<AlarmInfo> group) {
    std::vector<AlarmInfo> failed;
    for (auto& entry : group) {
        ApiRequest request = make_api_alarm(entry.alarm, entry.category, false);
        const auto posted = co_await api_.call(std::move(request));
        // A failure does not stop the loop. With three entries and the second failing, the third
        // is still posted and one entry goes back.
        if (!posted) failed.push_back(std::move(entry));
    }
    if (failed.empty()) co_return Result<void>{};
    co_await groups_->put_back(key, std::move(failed));
    co_return fail("Restore group alarm without active alarms");
}

}  // namespace corvantis::service
