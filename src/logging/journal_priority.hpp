#pragma once

#include <spdlog/common.h>

#include <string_view>

namespace corvantis::logging {

// The journal's priority prefix of a line on its stream: err 3, warning 4, info 6. The journal
// takes it off and files the line under it, so that `journalctl -p err` finds the errors.
inline std::string_view journal_priority(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::err:
        case spdlog::level::critical: return "<3>";
        case spdlog::level::warn: return "<4>";
        default: return "<6>";
    }
}

}  // namespace corvantis::logging
