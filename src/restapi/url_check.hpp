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

// "HTTPS://host" and "https://host" are https.
bool is_https(std::string_view url);

}  // namespace corvantis::restapi
