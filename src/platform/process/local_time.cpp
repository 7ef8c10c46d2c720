/*
 * Breaks a moment into local calendar fields and works out the zone's offset.
 */
#include "platform/process/local_time.hpp"

namespace corvantis::platform {

LocalTime local_time(std::time_t moment) {
    LocalTime local{};
#ifdef _WIN32
    localtime_s(&local.fields, &moment);
    std::tm as_utc = local.fields;
    // Local fields read as UTC are off by the offset: 13:00 local at 12:00 UTC gives 3600.
    local.utc_offset_seconds = static_cast<long>(_mkgmtime(&as_utc) - moment);
#else
    localtime_r(&moment, &local.fields);
    local.utc_offset_seconds = local.fields.tm_gmtoff;
#endif
    return local;
}

}  // namespace corvantis::platform
