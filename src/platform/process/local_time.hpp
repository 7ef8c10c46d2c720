#pragma once

#include <ctime>

namespace corvantis::platform {

struct LocalTime {
    std::tm fields;
    long utc_offset_seconds;  // east of UTC is positive
};

// The local calendar time of a moment and the zone's offset from UTC at that moment.
LocalTime local_time(std::time_t moment);

}  // namespace corvantis::platform
