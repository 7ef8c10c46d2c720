#pragma once

namespace corvantis::platform {

// Bits for CURLOPT_SSL_OPTIONS. On Windows, Schannel refuses every server whose revocation servers
// cannot be reached (an isolated network); best-effort still refuses a certificate known revoked.
long tls_options();

}  // namespace corvantis::platform
