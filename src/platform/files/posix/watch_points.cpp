/*
 * Walks an absolute path from the root with a queue of names still to look up, recording each
 * look-up as a point. A link puts the names of its target at the front of the queue, so the same
 * loop follows it. The walk ends when the queue is empty, or early at a failed look-up, a link it
 * cannot follow or a non-folder on the way; the points found until then are still returned.
 */
#include "platform/files/posix/watch_points.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <ranges>

namespace corvantis::platform {
namespace {

// The system's own limit on links in one path (ELOOP).
constexpr int MAX_LINKS = 40;

// Empty names and "." are dropped, but ".." stays, since its meaning depends on the folder reached
// by then: "/a//./b/../" gives a, b, "..".
std::deque<std::string> names_of(const std::string& path) {
    std::deque<std::string> names;
    for (const auto part : std::views::split(path, '/')) {
        std::string name(part.begin(), part.end());
        if (!name.empty() && name != ".") names.push_back(std::move(name));
    }
    return names;
}

std::string joined(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

std::string parent_of(const std::string& folder) {
    const auto slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// readlink cuts a long target without an error, so a completely filled buffer counts as a failure.
std::optional<std::string> link_target(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t size = readlink(path.c_str(), target.data(), target.size());
    if (size < 0 || static_cast<std::size_t>(size) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(size));
    return target;
}

}  // namespace

Resolution resolve_watch_points(const std::string& absolute_path) {
    Resolution resolution;
    std::deque<std::string> names = names_of(absolute_path);
    std::string folder = "/";  // never holds a link: each one is followed as it is met
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            folder = parent_of(folder);
            continue;
        }
        const bool last = names.empty();
        const std::string path = joined(folder, name);
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            // The failed look-up is recorded too, as the name may appear in this folder later.
            resolution.points.push_back({folder, name, last});
            if (!last) resolution.missing_folder = path;
            return resolution;
        }
        if (S_ISLNK(status.st_mode)) {
            resolution.points.push_back({folder, name, true});
            const auto target = link_target(path);
            // 40 links are followed; the 41st ends the walk, so a loop of links ends too, with no
            // file set.
            if (!target || ++links > MAX_LINKS) return resolution;
            auto target_names = names_of(*target);
            // With c left in the queue, a link b to x/y makes it x, y, c. A relative target goes
            // on from the folder that holds the link, an absolute one from the root.
            names.insert(names.begin(), target_names.begin(), target_names.end());
            if (target->starts_with('/')) folder.assign(1, '/');
            continue;
        }
        resolution.points.push_back({folder, name, last});
        if (last) {
            resolution.file = FileId{status.st_dev, status.st_ino};
            resolution.state =
                FileState{*resolution.file, status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
        } else if (!S_ISDIR(status.st_mode)) {
            resolution.missing_folder = path;
            return resolution;
        } else {
            folder = path;
        }
    }
    return resolution;
}

}  // namespace corvantis::platform
