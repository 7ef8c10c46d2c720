/*
 * Answers a Watchdog message by sending one ApiWatchdog request through the logged client service
 * and handing the call's HttpResult back to the caller.
 */
#pragma once

#include <asio/awaitable.hpp>

#include "service/client.hpp"
#include "service/log.hpp"
#include "service/po_message.hpp"

namespace corvantis::service {

// Turns every watchdog message into one watchdog kick.
class WatchdogService {
public:
    static constexpr std::uint32_t next_kick_before_secs = 1200;

    explicit WatchdogService(std::shared_ptr<restapi::RestClient> client) : api_(ClientService(std::move(client))) {}

    // The message is unnamed because nothing in it is read.
    asio::awaitable<restapi::HttpResult> call(Watchdog) {
        ApiRequest request = restapi::ApiWatchdog{next_kick_before_secs};
        co_return co_await api_.call(std::move(request));
    }

private:
    LogLayer<ClientService> api_;
};

}  // namespace corvantis::service
