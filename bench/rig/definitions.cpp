/*
 * Generates matching test data for both sides of a sync: a definitions XML with numbered locations
 * and alarms, and the JSON replies that list the locations and categories of a parsed
 * configuration. Both replies go through one template, which differs only in the member name and
 * the conversion of each record.
 */
#include "rig/definitions.hpp"

#include "restapi/category.hpp"
#include "restapi/location.hpp"

namespace corvantis::bench {
namespace {

// {"<member>":[record,record,...]}
template <typename Records, typename ToRecord>
std::string reply(std::string_view member, const Records& records, ToRecord to_record) {
    std::string out = "{\"" + std::string(member) + "\":[";
    bool first = true;
    // The map key is not used: each record carries its own ids. With no records the result is an
    // empty array, as in {"locations":[]}.
    for (const auto& [key, value] : records) {
        if (!first)
            out += ',';
        first = false;
        out += restapi::to_json(to_record(value));
    }
    return out + "]}";
}

}  // namespace

std::string zeldef_file(std::uint32_t locations, std::uint32_t categories) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ZelDefs>\n";
    // The loop counts locations written, not numbers tried, so skipping the reserved one does not
    // shorten the file: asking for 9999 gives 1 to 9998 and then 10000.
    for (std::uint32_t l = 1, written = 0; written < locations; ++l) {
        if (l == zeldef::ZEL_PO_LOCATION_ID)
            continue;  // reserved: it would be dropped
        ++written;
        const std::string code = std::to_string(l);
        xml += "  <Location><Code>" + code + "</Code><Name>Location " + code + "</Name>\n";
        for (std::uint32_t c = 1; c <= categories; ++c) {
            const std::string alarm = std::to_string(c);
            xml += "    <Alarm><Code>" + alarm + "</Code><Name>Alarm " + alarm + " of " + code +
                   "</Name></Alarm>\n";
        }
        xml += "  </Location>\n";
    }
    return xml + "</ZelDefs>\n";
}

std::string locations_reply(const zeldef::ZelConfig& definitions) {
    return reply("locations", definitions.locations, [](const zeldef::ZelLocation& l) {
        return restapi::Location{std::to_string(l.id), l.name};
    });
}

std::string categories_reply(const zeldef::ZelConfig& definitions) {
    return reply("categories", definitions.categories, [](const zeldef::ZelCategory& c) {
        return restapi::Category{std::to_string(c.location_id), std::to_string(c.id), c.name};
    });
}

}  // namespace corvantis::bench
