#pragma once

// The folders that a watch of one path depends on (Linux). For /etc/corvantis/zeldef.xml ->
// ..data/zeldef.xml, with ..data -> ..2024_01_01 (how Kubernetes mounts configuration):
//   ("/", "etc"), ("/etc", "corvantis"), ("/etc/corvantis", "zeldef.xml") link,
//   ("/etc/corvantis", "..data") link, ("/etc/corvantis", "..2024_01_01"),
//   ("/etc/corvantis/..2024_01_01", "zeldef.xml") the file

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvantis::platform {

// One look-up of a name in a folder that resolving the path needed.
struct WatchPoint {
    std::string folder;
    std::string name;
    bool names_file = false;  // a link of the chain or the file itself, not a folder on the way
    bool operator==(const WatchPoint&) const = default;
};

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// What a poll compares when no watch can be set up: a save, a replacement and a change of
// permissions or owner each change one of them.
struct FileState {
    FileId id;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileState&) const = default;
};

struct Resolution {
    std::vector<WatchPoint> points;  // in the order of the look-ups; the last one failed if the file is missing
    std::optional<FileId> file;      // what the path names now
    std::optional<FileState> state;  // and how that file is now
    std::optional<std::string> missing_folder;  // a folder on the way that is not there
    bool operator==(const Resolution&) const = default;
};

// Follows `absolute_path` name by name, through every link, as the system would.
Resolution resolve_watch_points(const std::string& absolute_path);

}  // namespace corvantis::platform
