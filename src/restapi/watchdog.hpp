/*
 * Declares a record of one number of seconds, comparable by value, with its diagnostic and JSON
 * forms.
 */
#pragma once

#include <cstdint>
#include <string>

#include "support/diagnostic.hpp"

namespace corvantis::restapi {

struct ApiWatchdog {
    std::uint32_t next_kick_before_secs = 0;
    bool operator==(const ApiWatchdog&) const = default;
};

void describe(diag::Writer& w, const ApiWatchdog& watchdog);

std::string to_json(const ApiWatchdog& watchdog);

}  // namespace corvantis::restapi
