/*
 * Wraps a service and offers the same call, so it can take that service's place; the result passes
 * through unchanged.
 */
#pragma once

#include <asio/awaitable.hpp>

#include "logging/logger.hpp"
#include "restapi/http_error.hpp"
#include "service/client.hpp"

namespace corvantis::service {

// Logs each REST request as built and the outcome of its call.
template <typename Inner>
class LogLayer {
public:
    explicit LogLayer(Inner inner) : inner_(std::move(inner)) {}

    asio::awaitable<restapi::HttpResult> call(ApiRequest request) {
        const auto log = logging::get("corvantis::service::log");
        // Has to come before the call below, which moves the request away. The level is tested
        // first so that no text is built for a record that would be dropped.
        if (log->should_log(spdlog::level::info)) log->info("request = {}", request_text(request));
        auto outcome = co_await inner_.call(std::move(request));
        if (log->should_log(spdlog::level::info)) log->info("response = {}", diag::to_string(outcome));
        co_return outcome;
    }

private:
    Inner inner_;
};

}  // namespace corvantis::service
