#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "zeldef/model.hpp"

namespace corvantis::zeldef {

// 10,000 locations with a few categories each make about 7.3 MB; the cap leaves room for
// several times that, and stops a runaway file from freezing the service while it loads.
constexpr std::size_t MAX_DEFINITIONS_SIZE = 64 * 1024 * 1024;

// One <Alarm> of a location in the definitions file; member names are the file's.
struct FileAlarm {
    std::uint32_t Code = 0;
    std::string Name;
    std::uint32_t GroupDelay = 0;
    bool operator==(const FileAlarm&) const = default;
};

// One <Location> of the definitions file, with its alarms in document order.
struct FileLocation {
    std::uint32_t Code = 0;
    std::string Name;
    std::vector<FileAlarm> Alarm;
    bool operator==(const FileLocation&) const = default;
};

// The locations of the definitions file at `path`, in document order, duplicates included.
// Fails with "The file '{path}' could not be found" when nothing is there, "The file '{path}' could
// not be opened: Permission denied (os error 13)" (or a loop of links, ...), "The file '{path}' is
// not a regular file (a folder)" (a FIFO, ...), or "The file '{path}' is larger than the limit of
// 67108864 bytes" (nothing is logged for these), and with "failed to deserialize zeldefs:
// {error}" for malformed or unreadable content, which is also logged.
Result<std::vector<FileLocation>> read_zeldefs(const std::string& path);

// The definitions model of the file at `path`. File location 9999 is dropped with its alarms,
// later records replace earlier ones, and the built-in "ZEL PO" entries are present exactly when
// another location is. Errors of read_zeldefs are passed on.
Result<ZelConfig> load_zeldefs(const std::string& path);

}  // namespace corvantis::zeldef
