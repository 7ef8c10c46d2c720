#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "service/po_message.hpp"

namespace corvantis::service {

// Turns the outcome of a handling service into the reply: OK for success, ERROR for any error.
template <typename Inner>
class ResponseLayer {
public:
    explicit ResponseLayer(Inner inner) : inner_(std::move(inner)) {}

    template <typename Request>
    asio::awaitable<std::string> call(Request request) {
        const auto outcome = co_await inner_.call(std::move(request));
        co_return std::string(outcome ? OK_REPLY : ERROR_REPLY);
    }

private:
    Inner inner_;
};

}  // namespace corvantis::service
