#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "restapi/http_error.hpp"

namespace corvantis::restapi {

// Checks a URL before libcurl sees it: "" and "/Locations" are "Bad URL",
// "ftp://host/Locations" is "Unknown Scheme".
std::optional<TransportError> check_url(const std::string& url);

// Where a "Location" header leads from `url`: "/v2/Alarm" from "https://host/api" is
// "https://host/v2/Alarm". None when it does not form a URL.
std::optional<std::string> redirect_target(const std::string& url, const std::string& location);

// The host name of a URL and its port, "api.example.com" and 443 for "https://api.example.com/x";
// none when the host is an address already ("127.0.0.1", "[::1]") or the URL does not parse.
struct HostName {
    std::string name;
    std::string port;
};
std::optional<HostName> host_name(const std::string& url);

// "HTTPS://host" and "https://host" are https.
bool is_https(std::string_view url);

}  // namespace corvantis::restapi
