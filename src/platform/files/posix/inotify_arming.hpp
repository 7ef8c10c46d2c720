#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "platform/files/posix/watch_points.hpp"
#include "support/error.hpp"

namespace corvantis::platform {

using FolderWatches = std::map<int, std::vector<WatchPoint>>;  // by watch descriptor

struct ArmFailure {
    Error error;
    bool short_of_resources = false;  // no watch or inotify instance left: polling still works
};

std::unexpected<ArmFailure> arm_failure(std::string text, int error = 0);

// The watches of a path and the look-up they were set up for.
struct ArmedPath {
    FolderWatches watches;
    Resolution resolution;
};

// Watches, in the inotify instance `inotify`, every folder that `path` depends on, and removes
// those of `current` that the path no longer goes through. Fails when a folder that is needed
// cannot be watched, and leaves `current` then as it was.
std::expected<ArmedPath, ArmFailure> arm_watches(int inotify, const std::string& path, const FolderWatches& current);

}  // namespace corvantis::platform
