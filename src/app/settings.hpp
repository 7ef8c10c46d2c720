#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace corvantis::app {

// The four values the service needs before anything else; member names are the file's keys.
struct Settings {
    std::string ServerAddress;
    std::string RestApiUrl;
    std::string BearerToken;
    std::string ZelFile;
};

// Parses a settings document:
//   <Settings ServerAddress="127.0.0.1:5000"><RestApiUrl>http://api</RestApiUrl>...</Settings>
// Each key is given once, as a root attribute or a child element. Nothing is logged: the
// bearer token is a secret.
Result<Settings> parse_settings(std::string_view text);

// The ZelFile setting as an absolute path, a relative one taken from the working folder now. Made
// once at start, it lets the loader and the watcher name the same file for the whole run, even
// when the working folder is removed and made again.
std::string absolute_zel_file(const std::string& zel_file);

}  // namespace corvantis::app
