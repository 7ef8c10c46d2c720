#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "service/alarm.hpp"
#include "service/response.hpp"
#include "service/watchdog.hpp"

namespace corvantis::service {

// The entry of the handling chain: decodes a segment and dispatches it through the reply layer
// to the alarm or the watchdog service. Copies are cheap and share all state.
class MessageService {
public:
    MessageService(AlarmService alarm_service, WatchdogService watdog_service);

    // The reply bytes, or the decode failure (no reply).
    asio::awaitable<Result<std::string>> call(std::string segment);

    // A segment too long to be a message.
    void reject_oversized() const;

private:
    ResponseLayer<AlarmService> alarm_service_;
    ResponseLayer<WatchdogService> watdog_service_;
};

class MessageServiceBuilder {
public:
    MessageServiceBuilder& alarm_service(AlarmService service);
    MessageServiceBuilder& watdog_service(WatchdogService service);

    // Fails with "No value for alarm_service!" or "No value for watdog_service!".
    Result<MessageService> build();

private:
    std::optional<AlarmService> alarm_service_;
    std::optional<WatchdogService> watdog_service_;
};

}  // namespace corvantis::service
