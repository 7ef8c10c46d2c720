#include "platform/files/posix/inotify_arming.hpp"

#include <fmt/format.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include "platform/files/watch_lost.hpp"
#include "platform/process/os_error.hpp"

namespace corvantis::platform {
namespace {

// Folders are watched rather than files: a watch on a file dies when an editor replaces it by
// renaming another over it. Folders on the way get only what changes the path; the file's own
// folder also tells of writes and of changes of permissions or owner. The self events tell that
// a folder itself went away.
constexpr std::uint32_t path_events =
    IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t file_folder_events = path_events | IN_CLOSE_WRITE | IN_ATTRIB;

// Re-resolving until two look-ups agree ends at once unless the path changes meanwhile.
constexpr int max_arm_attempts = 10;

bool short_of_resources(int error) {
    return error == ENOSPC || error == ENOMEM || error == EMFILE || error == ENFILE;
}

// ENOSPC reads like a full disk; from inotify it means the watches ran out.
std::string watch_error_text(int error) {
    if (error != ENOSPC) return os_error_text(error);
    return "the system's limit of inotify watches ran out (sysctl fs.inotify.max_user_watches)";
}

// A folder that a change of the file can come from; the others only show the way to it.
bool needed(const Resolution& resolution, const std::string& folder) {
    for (const auto& point : resolution.points) {
        if (point.folder == folder && point.names_file) return true;
    }
    return !resolution.points.empty() && resolution.points.back().folder == folder;
}

// The folder of the last look-up: the file's own, or the deepest one there while it is missing.
std::uint32_t events_for(const Resolution& resolution, const std::string& folder) {
    return resolution.points.back().folder == folder ? file_folder_events : path_events;
}

struct AddedWatches {
    FolderWatches watches;
    bool complete = true;  // false when a folder went away after the look-up
};

std::expected<AddedWatches, ArmFailure> add_watches(int inotify, const Resolution& resolution, std::set<int>& added) {
    AddedWatches result;
    for (const auto& point : resolution.points) {
        const int wd = inotify_add_watch(inotify, point.folder.c_str(), events_for(resolution, point.folder));
        if (wd < 0) {
            // Removed or replaced since the look-up: the path changed, so the next look-up
            // tells what to watch (a folder that is gone is watched for from its parent).
            if (errno == ENOENT || errno == ENOTDIR) {
                result.complete = false;
                continue;
            }
            // A folder on the way that may not be read is passed; one left unwatched for
            // want of watches would hide a change of the path.
            if (!needed(resolution, point.folder) && !short_of_resources(errno)) continue;
            return arm_failure(unwatchable_folder_reason(point.folder, watch_error_text(errno)), errno);
        }
        added.insert(wd);
        result.watches[wd].push_back(point);
    }
    return result;
}

// Removes the watches of folders that the path no longer goes through.
void remove_watches(int inotify, const std::set<int>& candidates, const FolderWatches& kept) {
    for (const int wd : candidates) {
        if (!kept.contains(wd)) inotify_rm_watch(inotify, wd);  // fails harmlessly when gone
    }
}

}  // namespace

std::unexpected<ArmFailure> arm_failure(std::string text, int error) {
    return std::unexpected(ArmFailure{Error{std::move(text)}, short_of_resources(error)});
}

std::expected<ArmedPath, ArmFailure> arm_watches(int inotify, const std::string& path, const FolderWatches& current) {
    std::set<int> added;
    Resolution resolution = resolve_watch_points(path);
    for (int attempt = 0; attempt < max_arm_attempts; ++attempt) {
        auto watches = add_watches(inotify, resolution, added);
        if (!watches) {
            remove_watches(inotify, added, current);
            return std::unexpected(watches.error());
        }
        // With the watches in place, whatever changes from now on gives events.
        Resolution again = resolve_watch_points(path);
        if (watches->complete && again.points == resolution.points) {
            for (const auto& [wd, points] : current) added.insert(wd);
            remove_watches(inotify, added, watches->watches);
            return ArmedPath{std::move(watches->watches), std::move(again)};
        }
        resolution = std::move(again);
    }
    remove_watches(inotify, added, current);
    return arm_failure(fmt::format("the path '{}' keeps changing", path));
}

}  // namespace corvantis::platform
