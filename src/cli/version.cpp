/*
 * Collects the version lines from what libcurl and expat report at run time, so they name the
 * libraries in use rather than the headers compiled against.
 */
#include "cli/version.hpp"

#include <curl/curl.h>
#include <expat.h>
#include <fmt/format.h>

namespace corvantis::cli {

// CORVANTIS_VERSION is the project version CMake passes in.
std::vector<std::string> version_lines() {
    const auto* curl = curl_version_info(CURLVERSION_NOW);
    const auto expat = XML_ExpatVersionInfo();
    return {
        fmt::format("corvantis {}", CORVANTIS_VERSION),
        fmt::format("libcurl {}", curl->version),
        fmt::format("TLS {}", curl->ssl_version != nullptr ? curl->ssl_version : "none"),
        fmt::format("expat {}.{}.{}", expat.major, expat.minor, expat.micro),
    };
}

}  // namespace corvantis::cli
