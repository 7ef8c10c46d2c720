/*
 * Turns a definitions file into a list of locations with their alarms in two stages: the whole
 * file is loaded into memory under a size cap, then parsed from that text. The parse descends one
 * level per function, from root to location to alarm, and the three share one reader that moves
 * through the text. Errors from the lower levels come up unchanged. Failures to get at the file
 * are returned without a log line, while failures of its content are logged as well.
 */
#include "zeldef/read_zeldefs.hpp"

#include <fmt/format.h>

#include "logging/logger.hpp"
#include "platform/files/read_file.hpp"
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
    // Passed on as it is: read_locations runs the error through located() once, for errors of the
    // nested levels too.
    if (!read) return std::unexpected(std::move(read.error()));
    return FileLocation{code.value(), name.value(), std::move(alarms)};
}

Result<std::vector<FileLocation>> read_locations(std::string_view document) {
    xml::Reader reader(document);
    auto root = xml::read_root(reader);
    if (!root) return std::unexpected(reader.located(std::move(root.error())));
    std::vector<FileLocation> locations;
    const auto location_list =
        xml::list_of("Location", locations, [&](const xml::StartElement& item) { return read_location(reader, item); });
    // The root contributes no fields of its own, hence the empty list; its name is not compared
    // with anything here.
    auto read = xml::read_record(reader, *root, {}, location_list);
    if (!read) return std::unexpected(reader.located(std::move(read.error())));
    return locations;
}

// Content that cannot be read is logged here; the callers pass the error on.
Result<std::vector<FileLocation>> deserialize_failure(const Error& error) {
    logging::get("corvantis::zeldef::zeldef")->error("failed to deserialize zeldefs: {}", error.text);
    return std::unexpected(Error{fmt::format("failed to deserialize zeldefs: {}", error.text), error.where});
}

}  // namespace

Result<std::vector<FileLocation>> read_zeldefs(const std::string& path) {
    using platform::ReadFailure;
    const auto content = platform::read_file(path, MAX_DEFINITIONS_SIZE);
    if (!content) {
        switch (content.error().failure) {
            case ReadFailure::missing: return fail(fmt::format("The file '{}' could not be found", path));
            case ReadFailure::folder: return fail(fmt::format("The file '{}' is not a regular file (a folder)", path));
            case ReadFailure::cannot_open:
                return fail(fmt::format("The file '{}' could not be opened: {}", path, content.error().text));
            // The file opened but reading it failed, which counts as bad content: it is logged and
            // comes out as "failed to deserialize zeldefs: IO error: ...".
            case ReadFailure::cannot_read: return deserialize_failure(Error{"IO error: " + content.error().text});
            // The other failures bring the end of the sentence in their text, so that text has to
            // read well after "is".
            default: return fail(fmt::format("The file '{}' is {}", path, content.error().text));
        }
    }
    // The parser works on a view of `content`, which therefore has to stay alive during this call;
    // the locations hold strings of their own.
    auto locations = read_locations(*content);
    if (!locations) return deserialize_failure(locations.error());
    return locations;
}

}  // namespace corvantis::zeldef
