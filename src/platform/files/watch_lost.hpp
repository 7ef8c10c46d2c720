#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace corvantis::platform {

// The reasons that file watchers give for a lost watch (WatchLost) and for its return
// (WatchBack), alike on every platform.

inline std::string gone_folder_reason(std::string_view folder) {
    return fmt::format("the folder '{}' is gone; watching for it to come back", folder);
}

// Also the error of a watch that cannot be set up at all.
inline std::string unwatchable_folder_reason(std::string_view folder, std::string_view error) {
    return fmt::format("the folder '{}' cannot be watched: {}", folder, error);
}

inline std::string polled_reason(std::string_view cause) {
    return fmt::format("{}; trying again every second", cause);
}

inline std::string back_folder_reason(std::string_view folder) {
    return fmt::format("the folder '{}' is back", folder);
}

inline std::string watched_again_reason(std::string_view path) {
    return fmt::format("'{}' is watched again instead of looked at every second", path);
}

}  // namespace corvantis::platform
