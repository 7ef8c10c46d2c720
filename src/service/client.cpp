#include "service/client.hpp"

namespace corvantis::service {

void describe(diag::Writer& w, const ApiRequest& request) {
    std::visit([&w](const auto& record) { w.value(record); }, request);
}

asio::awaitable<restapi::HttpResult> ClientService::call(ApiRequest request) {
    if (const auto* alarm = std::get_if<restapi::ApiAlarm>(&request)) co_return client_->post_alarm(*alarm);
    co_return client_->post_watchdog(std::get<restapi::ApiWatchdog>(request).next_kick_before_secs);
}

}  // namespace corvantis::service
