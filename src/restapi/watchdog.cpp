/*
 * Renders the watchdog record as diagnostic text and as compact JSON, both with its number under
 * the key next_kick_before_secs.
 */
#include "restapi/watchdog.hpp"

#include "restapi/json_writer.hpp"

namespace corvantis::restapi {

void describe(diag::Writer& w, const ApiWatchdog& watchdog) {
    w.record("ApiWatchdog").field("next_kick_before_secs", watchdog.next_kick_before_secs);
}

std::string to_json(const ApiWatchdog& watchdog) {
    return to_compact_json({{"next_kick_before_secs", watchdog.next_kick_before_secs}});
}

}  // namespace corvantis::restapi
