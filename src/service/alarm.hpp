#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "service/client.hpp"
#include "service/group_alarms.hpp"
#include "service/log.hpp"
#include "service/po_message.hpp"
#include "zeldef/shared_config.hpp"

namespace corvantis::service {

// Looks an alarm up in the definitions, lets the group step decide, and posts the alarm or the
// restores of its group.
class AlarmService {
public:
    AlarmService(zeldef::SharedZelConfig definitions, std::shared_ptr<restapi::RestClient> client,
                 std::shared_ptr<GroupAlarms> groups);

    asio::awaitable<Result<void>> call(Alarm alarm);

private:
    asio::awaitable<zeldef::ZelCategory> find_category(const Alarm& alarm);
    asio::awaitable<Result<void>> restore(const zeldef::CategoryKey& key, std::vector<AlarmInfo> group);

    zeldef::SharedZelConfig definitions_;
    std::shared_ptr<GroupAlarms> groups_;
    LogLayer<ClientService> api_;
};

// The record posted for alarm A under category C: text A's message, or C's name when empty.
restapi::ApiAlarm make_api_alarm(const Alarm& alarm, const zeldef::ZelCategory& category, bool alarm_value);

}  // namespace corvantis::service
