#pragma once

#include <gtest/gtest.h>

#include <variant>

#include "restapi/http_error.hpp"

namespace corvantis::testing {

// The error of a failed write of the expected kind; a test failure (and an empty error) otherwise.
template <typename Error>
const Error& error_of(const restapi::HttpResult& result) {
    static const Error none{};
    if (result || !std::holds_alternative<Error>(result.error().value())) {
        ADD_FAILURE() << "not the expected error: " << diag::to_string(result);
        return none;
    }
    return std::get<Error>(result.error().value());
}

inline const restapi::StatusError& status_of(const restapi::HttpResult& result) {
    return error_of<restapi::StatusError>(result);
}

inline const restapi::TransportError& transport_of(const restapi::HttpResult& result) {
    return error_of<restapi::TransportError>(result);
}

}  // namespace corvantis::testing
