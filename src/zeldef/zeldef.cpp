/*
 * Parses location definitions straight from an open file stream, without loading the text first.
 * Control goes from the file check to the root element, then through one callback per location and
 * one per alarm, which draw on the same reader in turn. The first error ends the parse and comes
 * up through the levels unchanged, so nothing partial is returned; it is logged and given its
 * prefix once, at the top.
 */
#include "zeldef/zeldef.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <istream>

#include "logging/logger.hpp"
#include "support/xml_mapping.hpp"
#include "support/xml_reader.hpp"

namespace corvantis::zeldef {
namespace {

Result<FileAlarm> read_alarm(xml::Reader& reader, const xml::StartElement& element) {
    xml::Field<std::uint32_t> code("Code");
    xml::Field<std::string> name("Name");
    xml::Field<std::uint32_t> group_delay("GroupDelay", 0);
    auto read = xml::read_record(reader, element, {&code, &name, &group_delay});
    if (!read) return std::unexpected(std::move(read.error()));
    return FileAlarm{code.value(), name.value(), group_delay.value()};
}

Result<FileLocation> read_location(xml::Reader& reader, const xml::StartElement& element) {
    xml::Field<std::uint32_t> code("Code");
    xml::Field<std::string> name("Name");
    std::vector<FileAlarm> alarms;
    const auto alarm_list =
        xml::list_of("Alarm", alarms, [&](const xml::StartElement& item) { return read_alarm(reader, item); });
    auto read = xml::read_record(reader, element, {&code, &name}, alarm_list);
    if (!read) return std::unexpected(std::move(read.error()));
    // The list reader fills `alarms` while read_record runs, so the vector is complete, and can be
    // moved out, only from here on.
    return FileLocation{code.value(), name.value(), std::move(alarms)};
}

Result<std::vector<FileLocation>> read_locations(std::istream& input) {
    xml::Reader reader(input);
    auto root = xml::read_root(reader);
    if (!root) return std::unexpected(std::move(root.error()));
    std::vector<FileLocation> locations;
    const auto location_list =
        xml::list_of("Location", locations, [&](const xml::StartElement& item) { return read_location(reader, item); });
    auto read = xml::read_record(reader, *root, {}, location_list);
    if (!read) return std::unexpected(std::move(read.error()));
    return locations;
}

}  // namespace

Result<std::vector<FileLocation>> read_zeldefs(const std::string& path) {
    // Read-only: editors may still write, rename or delete the file meanwhile.
    std::ifstream file(path, std::ios::in | std::ios::binary);
    std::error_code ignored;
    // Opening a folder for reading can succeed on some platforms, so is_open() alone is not
    // enough. The overload with an error code does not throw; if the check itself fails it returns
    // false, and the parse goes ahead.
    if (!file.is_open() || std::filesystem::is_directory(path, ignored)) {
        return fail(fmt::format("The file '{}' could not be found", path));
    }
    auto locations = read_locations(file);
    if (!locations) {
        logging::get("corvantis::zeldef::zeldef")->error("failed to deserialize zeldefs: {}", locations.error().text);
        return fail(fmt::format("failed to deserialize zeldefs: {}", locations.error().text));
    }
    return locations;
}

}  // namespace corvantis::zeldef
