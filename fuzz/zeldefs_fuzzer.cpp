// The definitions file, read and loaded into the model as every definitions update does.
// Checked beyond "no crash":
// - a failure reads as one line in one of the documented forms, and loading fails alike;
// - the model holds one entry per distinct key of the file, no duplicate and none lost, each
//   stored under its own id, the last record with a key giving its values, the built-in
//   entries present exactly when another location is;
// - the records, written back as a document, read back equal.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "memory_file.hpp"
#include "xml_forms.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace {

using corvantis::fuzz::require;
using namespace corvantis::zeldef;

constexpr std::string_view FAILURE_PREFIX = "failed to deserialize zeldefs: ";

std::string written(const std::vector<FileLocation>& locations) {
    using corvantis::fuzz::xml_attribute;
    std::string document = "<ZelDefs>";
    for (const auto& location : locations) {
        document += "<Location" + xml_attribute("Code", std::to_string(location.Code)) +
                    xml_attribute("Name", location.Name) + ">";
        for (const auto& alarm : location.Alarm) {
            document += "<Alarm" + xml_attribute("Code", std::to_string(alarm.Code)) +
                        xml_attribute("Name", alarm.Name) +
                        xml_attribute("GroupDelay", std::to_string(alarm.GroupDelay)) + "/>";
        }
        document += "</Location>";
    }
    return document + "</ZelDefs>";
}

bool is_built_in(const ZelCategory& category) {
    return category.location_id == ZEL_PO_LOCATION_ID && category.group_delay == 0 &&
           ((category.id == 8 && category.name == "Connection to PO-server lost") ||
            (category.id == 9 && category.name == "Unassigned alarms in ZEL-PO"));
}

void check_model(const std::vector<FileLocation>& records, const ZelConfig& model) {
    // The file's word for each key, the last record with the key winning.
    std::map<std::uint32_t, std::string> names;
    std::map<CategoryKey, FileAlarm> alarms;
    for (const auto& location : records) {
        if (location.Code == ZEL_PO_LOCATION_ID) continue;
        names[location.Code] = location.Name;
        for (const auto& alarm : location.Alarm) alarms[{location.Code, alarm.Code}] = alarm;
    }
    const std::size_t built_in = names.empty() ? 0 : 1;
    require(model.locations.size() == names.size() + built_in, "one location per distinct code");
    require(model.categories.size() == alarms.size() + 2 * built_in, "one category per distinct key");
    for (const auto& [id, location] : model.locations) {
        require(id == location.id, "a location is stored under its id");
        const bool own = id == ZEL_PO_LOCATION_ID ? location.name == "ZEL PO" : names.at(id) == location.name;
        require(own, "a location carries the last name its code was given");
    }
    for (const auto& [key, category] : model.categories) {
        require(key == CategoryKey{category.location_id, category.id}, "a category is stored under its ids");
        require(model.locations.contains(category.location_id), "a category's location exists");
        if (category.location_id == ZEL_PO_LOCATION_ID) {
            require(is_built_in(category), "location 9999 holds only the built-in categories");
            continue;
        }
        const FileAlarm& alarm = alarms.at(key);
        require(category.name == alarm.Name && category.group_delay == alarm.GroupDelay,
                "a category carries the last values its key was given");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static corvantis::fuzz::MemoryFile file;
    file.write(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto records = read_zeldefs(file.path());
    const auto model = load_zeldefs(file.path());
    if (!records) {
        const std::string& text = records.error().text;
        require(text.starts_with(FAILURE_PREFIX) &&
                    corvantis::fuzz::documented_xml_failure(std::string_view(text).substr(FAILURE_PREFIX.size())),
                "a failure is one line in a documented form");
        require(!model && model.error().text == text, "loading fails as reading does");
        return 0;
    }
    require(model.has_value(), "what reads also loads");
    check_model(*records, *model);

    file.write(written(*records));
    const auto again = read_zeldefs(file.path());
    require(again.has_value() && *again == *records, "records written back read back equal");
    return 0;
}
