#pragma once

// Remembers the Active alarms of grouped categories (group_delay not 0) so that the pair's next
// Recover alarm restores each of them, under its own text, instead of being posted itself.

#include <asio.hpp>
#include <map>
#include <variant>
#include <vector>

#include "service/po_message.hpp"
#include "support/async_rwlock.hpp"
#include "support/diagnostic.hpp"
#include "zeldef/model.hpp"

namespace corvantis::service {

// An alarm with the category it was found under.
struct AlarmInfo {
    Alarm alarm;
    zeldef::ZelCategory category;
    bool operator==(const AlarmInfo&) const = default;
};

void describe(diag::Writer& w, const AlarmInfo& info);

// Post the received alarm itself.
struct PostAlarm {
    bool operator==(const PostAlarm&) const = default;
};
// Post a restore for each remembered alarm, in arrival order, and not the received alarm.
struct RestoreGroup {
    std::vector<AlarmInfo> alarms;
    bool operator==(const RestoreGroup&) const = default;
};
using AlarmOutcome = std::variant<PostAlarm, RestoreGroup>;

// One per process, shared through std::shared_ptr.
class GroupAlarms {
public:
    // Decides whether to post `info`'s alarm or to restore its pair's remembered alarms.
    // Remembers Active alarms of grouped categories; never fails.
    asio::awaitable<AlarmOutcome> step(const AlarmInfo& info);

    // Puts entries whose restore post failed back into their group, ahead of entries that
    // arrived since and in their own order, so that the next recover message restores them again.
    asio::awaitable<void> put_back(zeldef::CategoryKey key, std::vector<AlarmInfo> failed);

private:
    using Table = std::map<zeldef::CategoryKey, std::vector<AlarmInfo>>;

    asio::awaitable<void> remember(const AlarmInfo& info);
    asio::awaitable<AlarmOutcome> take_group(const Alarm& recover);

    AsyncRwLock<Table> table_;
};

}  // namespace corvantis::service
