#pragma once

#include <curl/curl.h>

namespace corvantis::platform {

// Verification against the system's trust store, set on a handle that keeps its connections on
// a multi handle. On Linux the store is read once and kept (not once per connection); on
// Windows, Schannel refuses every server whose revocation servers cannot be reached (an
// isolated network), so revocation is checked best-effort: a certificate known revoked is
// still refused.
void set_tls_options(CURL* handle);

}  // namespace corvantis::platform
