#pragma once

#include <string_view>

namespace corvantis::cli {

// The text of `corvantis --help`: the commands, the environment variables, the exit statuses.
std::string_view usage_text();

}  // namespace corvantis::cli
