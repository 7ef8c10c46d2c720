#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>

#include "restapi/reply_head.hpp"

namespace corvantis::restapi {

// The connection that libcurl keeps open after a reply, watched so that a request goes on it
// only while the server keeps it too.
class KeptConnection {
public:
    using Clock = std::chrono::steady_clock;

    // After a finished transfer on `handle`, before it leaves its multi handle.
    void keep(CURL* handle, const ReplyHead& head);
    // The transfer did not finish cleanly: its connection is closed.
    void drop();

    // The server has closed it, reset it, spoken on it unasked (a stale reply, a "408 Request
    // Timeout", a TLS close_notify), or said it keeps it no longer than this: the next request
    // needs a fresh connection. One look at the socket per request, plain or TLS: libcurl's own
    // check takes waiting bytes for a live connection and would read them as the next reply.
    // With nothing kept it is ended too: only the connection watched here may be reused.
    bool ended() const;

private:
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    std::optional<Clock::time_point> kept_until_;
};

}  // namespace corvantis::restapi
