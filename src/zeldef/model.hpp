/*
 * Holds the loaded configuration as two maps, with categories tied to their locations by id alone.
 * The describe overloads write each type as a named record with its fields, and equality compares
 * every field.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "support/diagnostic.hpp"

namespace corvantis::zeldef {

// The reserved location of the PO server itself.
inline constexpr std::uint32_t ZEL_PO_LOCATION_ID = 9999;

struct ZelLocation {
    std::uint32_t id = 0;
    std::string name;
    bool operator==(const ZelLocation&) const = default;
};

// `id` is unique only within its location, which is why the map key pairs it with location_id.
struct ZelCategory {
    std::uint32_t location_id = 0;
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t group_delay = 0;
    bool operator==(const ZelCategory&) const = default;
};

// (location id, category id)
using CategoryKey = std::pair<std::uint32_t, std::uint32_t>;

// Each entry repeats the ids of its key, and whoever inserts must keep them equal. Ordering by key
// puts the categories of one location side by side.
struct ZelConfig {
    std::map<std::uint32_t, ZelLocation> locations;
    std::map<CategoryKey, ZelCategory> categories;
    bool operator==(const ZelConfig&) const = default;
};

inline void describe(diag::Writer& w, const ZelLocation& l) {
    w.record("ZelLocation").field("id", l.id).field("name", l.name);
}

inline void describe(diag::Writer& w, const ZelCategory& c) {
    w.record("ZelCategory")
        .field("location_id", c.location_id)
        .field("id", c.id)
        .field("name", c.name)
        .field("group_delay", c.group_delay);
}

inline void describe(diag::Writer& w, const ZelConfig& c) {
    w.record("ZelConfig").field("locations", c.locations).field("categories", c.categories);
}

}  // namespace corvantis::zeldef
