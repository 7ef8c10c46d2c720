/*
 * Hands a request to the REST client call that matches the record it holds.
 */
#include "service/client.hpp"

namespace corvantis::service {

std::string request_text(const ApiRequest& request) {
    return std::visit([](const auto& record) { return diag::to_string(record); }, request);
}

asio::awaitable<restapi::HttpResult> ClientService::call(ApiRequest request) {
    if (const auto* alarm = std::get_if<restapi::ApiAlarm>(&request)) co_return client_->post_alarm(*alarm);
    // The variant has two alternatives, so what is not an alarm is a watchdog; its bare number is
    // passed on.
    co_return client_->post_watchdog(std::get<restapi::ApiWatchdog>(request).next_kick_before_secs);
}

}  // namespace corvantis::service
