/*
 * Sets a curl option whose bit mask replaces any flags set earlier.
 */
#include "platform/net/tls_options.hpp"

namespace corvantis::platform {

void set_tls_options(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}  // namespace corvantis::platform
