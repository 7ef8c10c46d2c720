#pragma once

#include <string>

#include "support/diagnostic.hpp"

namespace corvantis::restapi {

struct ApiAlarm {
    bool alarm_value = false;
    std::string category_topic;
    std::string location_custom_id;
    std::string message;
    std::string name;
    std::string unique_id;
    bool operator==(const ApiAlarm&) const = default;
};

void describe(diag::Writer& w, const ApiAlarm& alarm);

// The copy that is sent: message 100, unique_id 120, name 40 bytes (never inside a UTF-8
// character), then unique_id reduced to [A-Za-z0-9_{}-] with "_" for every other character.
ApiAlarm trimmed(ApiAlarm alarm);

std::string to_json(const ApiAlarm& alarm);

}  // namespace corvantis::restapi
