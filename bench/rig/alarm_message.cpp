/*
 * Decodes the fixed alarm message and builds the API record from it with the service's own
 * functions, throwing if decoding fails.
 */
#include "rig/alarm_message.hpp"

#include <stdexcept>

#include "service/alarm.hpp"
#include "service/po_message.hpp"

namespace corvantis::bench {

restapi::ApiAlarm alarm_record() {
    const auto decoded = service::decode_message(ALARM_MESSAGE);
    if (!decoded)
        throw std::runtime_error("the bench alarm does not decode");
    // The ids come from the decoded alarm, so category and alarm agree.
    const auto& alarm = std::get<service::Alarm>(*decoded);
    const zeldef::ZelCategory category{alarm.location_id, alarm.category_id, "Alarm 4 of 12", 0};
    return service::make_api_alarm(alarm, category, true);
}

}  // namespace corvantis::bench
