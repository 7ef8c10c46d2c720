/*
 * Supplies no TLS option bits, which leaves libcurl's defaults in force.
 */
#include "platform/tls_options.hpp"

namespace corvantis::platform {

long tls_options() {
    return 0;
}

}  // namespace corvantis::platform
