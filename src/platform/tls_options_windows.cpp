/*
 * Supplies the bit that lets Schannel accept missing or unreachable revocation lists.
 */
#include <curl/curl.h>

#include "platform/tls_options.hpp"

namespace corvantis::platform {

long tls_options() {
    return CURLSSLOPT_REVOKE_BEST_EFFORT;
}

}  // namespace corvantis::platform
