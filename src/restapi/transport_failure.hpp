#pragma once

#include <curl/curl.h>

#include <string>

#include "restapi/hop.hpp"
#include "restapi/http_error.hpp"

namespace corvantis::restapi {

// The failure of an exchange with `url` that ended before a final head arrived.
TransportError transport_failure(const Hop& hop, const std::string& url);

// libcurl's words for a hop that failed, or ours where they would mislead ("Out of memory"
// for a head too large).
std::string failure_text(const Hop& hop, const char* error_buffer, bool post_refused);

}  // namespace corvantis::restapi
