#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <variant>

#include "restapi/restclient.hpp"

namespace corvantis::service {

using ApiRequest = std::variant<restapi::ApiAlarm, restapi::ApiWatchdog>;

// The request's own diagnostic form: ApiWatchdog { next_kick_before_secs: 1200 }
std::string request_text(const ApiRequest& request);

// The last stage: hands a request to the shared REST client. The call blocks until the exchange
// is over.
class ClientService {
public:
    explicit ClientService(std::shared_ptr<restapi::RestClient> client) : client_(std::move(client)) {}

    asio::awaitable<restapi::HttpResult> call(ApiRequest request);

private:
    std::shared_ptr<restapi::RestClient> client_;
};

}  // namespace corvantis::service
