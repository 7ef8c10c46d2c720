/*
 * Builds one XML text and gives it to both sides: loaded, it shapes the REST answers, and unparsed
 * it becomes the service's own file.
 */
#include "rig/relay_rig.hpp"

#include <stdexcept>

#include "restapi/alarm.hpp"
#include "rig/definitions.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace corvantis::bench {
namespace {

const std::string& definitions_file() {
    static const std::string xml = zeldef_file(12, 10);
    return xml;
}

zeldef::ZelConfig load(const TempFolder& folder) {
    auto loaded = zeldef::load_zeldefs(folder.write("zeldef.xml", definitions_file()));
    if (!loaded) throw std::runtime_error(loaded.error().text);
    return *loaded;
}

}  // namespace

// Initialisers run in the header's member order: the responder must exist before the service,
// whose constructor needs its URL and returns only once serving.
RelayRig::RelayRig()
    : definitions_(load(folder_)),
      alarm_body_(restapi::to_json(restapi::trimmed(alarm_record()))),
      rest_({{"GET", "/Locations", locations_reply(definitions_)},
             {"GET", "/Categories", categories_reply(definitions_)},
             {"POST", std::string(ALARM_TARGET), ""}}),
      service_(rest_.base_url(), definitions_file()) {}

}  // namespace corvantis::bench
