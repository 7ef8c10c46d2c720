/*
 * Builds the maps of a ZelConfig from the records read from a file. A read failure is passed on
 * and yields no config. Records for the reserved location are dropped, and fixed entries take
 * their place.
 */
#include "zeldef/read_zeldefs.hpp"

namespace corvantis::zeldef {
namespace {

// The PO server's own location with its two built-in categories.
void add_zel_po_entries(ZelConfig& config) {
    config.locations.insert_or_assign(ZEL_PO_LOCATION_ID, ZelLocation{ZEL_PO_LOCATION_ID, "ZEL PO"});
    config.categories.insert_or_assign(CategoryKey{ZEL_PO_LOCATION_ID, 8},
                                       ZelCategory{ZEL_PO_LOCATION_ID, 8, "Connection to PO-server lost", 0});
    config.categories.insert_or_assign(CategoryKey{ZEL_PO_LOCATION_ID, 9},
                                       ZelCategory{ZEL_PO_LOCATION_ID, 9, "Unassigned alarms in ZEL-PO", 0});
}

}  // namespace

Result<ZelConfig> load_zeldefs(const std::string& path) {
    auto records = read_zeldefs(path);
    if (!records) return std::unexpected(std::move(records.error()));
    ZelConfig config;
    for (const auto& location : *records) {
        // Location 9999 is the PO server's, described by the built-in entries only.
        if (location.Code == ZEL_PO_LOCATION_ID) continue;
        // A repeated location code replaces the earlier name, but the categories of both records
        // stay, merged by code; for an equal code the later one wins.
        config.locations.insert_or_assign(location.Code, ZelLocation{location.Code, location.Name});
        for (const auto& alarm : location.Alarm) {
            config.categories.insert_or_assign(CategoryKey{location.Code, alarm.Code},
                                               ZelCategory{location.Code, alarm.Code, alarm.Name, alarm.GroupDelay});
        }
    }
    // Without any other location the config stays wholly empty, so the built-in entries never
    // stand alone.
    if (!config.locations.empty()) add_zel_po_entries(config);
    return config;
}

}  // namespace corvantis::zeldef
