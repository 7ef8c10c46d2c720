#pragma once

#include <curl/curl.h>

namespace corvantis::restapi {

// Lets a transfer's request go on the wire once; libcurl asks again before it re-sends on a fresh
// connection after a reused one died, which only an idempotent request may do.
struct SendGuard {
    bool may_repeat = false;
    // A stop request that comes once the request is on the wire lets it finish, so that its
    // answer says what the server did with it.
    bool finish_once_sent = false;
    int sends = 0;

    static int on_send(void* user, char*, char*, int, int) {
        auto& guard = *static_cast<SendGuard*>(user);
        ++guard.sends;
        return guard.sends == 1 || guard.may_repeat ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }
    bool refused() const { return sends > 1 && !may_repeat; }
    bool ends_at_stop() const { return !finish_once_sent || sends == 0; }
};

}  // namespace corvantis::restapi
