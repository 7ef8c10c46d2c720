/*
 * Keeps, per location and category pair, the Active alarms that wait for a recover. A recover
 * takes the pair's whole list out, and put_back returns the entries whose restore failed. The
 * write lock is held for one table change at a time, not while the caller posts.
 */
#include "service/group_alarms.hpp"

#include <iterator>

#include "logging/logger.hpp"

namespace corvantis::service {
namespace {

const auto& log() {
    static const auto logger = logging::get("corvantis::service::alarm");
    return logger;
}

zeldef::CategoryKey key_of(const Alarm& alarm) {
    return {alarm.location_id, alarm.category_id};
}

}  // namespace

void describe(diag::Writer& w, const AlarmInfo& info) {
    w.record("AlarmInfo").field("alarm", info.alarm).field("category", info.category);
}

asio::awaitable<AlarmOutcome> GroupAlarms::step(const AlarmInfo& info) {
    const bool grouped = info.category.group_delay != 0;
    // A General alarm is posted without being remembered, so a later recover does not restore it.
    if (!grouped || info.alarm.alarm_kind == AlarmKind::General) co_return PostAlarm{};
    if (info.alarm.alarm_kind == AlarmKind::Recover) co_return co_await take_group(info.alarm);
    co_await remember(info);
    co_return PostAlarm{};
}

// The pair's first alarm creates its list. Repeats are not merged: the same alarm received twice
// is restored twice.
asio::awaitable<void> GroupAlarms::remember(const AlarmInfo& info) {
    auto table = co_await table_.write();
    log()->info("Adding {} to group alarms", diag::to_multiline(info.alarm));
    (*table)[key_of(info.alarm)].push_back(info);
}

asio::awaitable<AlarmOutcome> GroupAlarms::take_group(const Alarm& recover) {
    auto table = co_await table_.write();
    // Finding and removing are one step under the lock, so two recovers at once cannot both
    // restore the group; the later one finds nothing and is posted itself.
    auto group = table->extract(key_of(recover));
    if (group.empty()) co_return PostAlarm{};
    log()->info("location id={} category id={} restore: {}", recover.location_id, recover.category_id,
                diag::to_multiline(group.mapped()));
    co_return RestoreGroup{std::move(group.mapped())};
}

asio::awaitable<void> GroupAlarms::put_back(zeldef::CategoryKey key, std::vector<AlarmInfo> failed) {
    if (failed.empty()) co_return;  // a group in the table is never empty
    auto table = co_await table_.write();
    auto& group = (*table)[key];
    // With A and B failed and C arrived since, the group becomes A, B, C.
    failed.insert(failed.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
    group = std::move(failed);
}

}  // namespace corvantis::service
