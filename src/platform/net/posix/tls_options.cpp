#include "platform/net/tls_options.hpp"

namespace corvantis::platform {
namespace {

// A changed system bundle (a CA update) is read again after this long.
constexpr long ca_store_kept_secs = 3600;

}  // namespace

void set_tls_options(CURL* handle) {
    // Debian's libcurl also names the CA folder, which OpenSSL re-reads for each new
    // connection (about 30 ms of CPU) and which keeps libcurl from keeping the store. The
    // bundle holds the same certificates; libcurl keeps it parsed on the multi handle.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, ca_store_kept_secs);
}

}  // namespace corvantis::platform
