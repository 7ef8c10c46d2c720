#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <vector>

#include "platform/stop_request.hpp"
#include "restapi/curl_handles.hpp"
#include "restapi/hop.hpp"
#include "restapi/kept_connection.hpp"
#include "restapi/send_guard.hpp"

namespace corvantis::restapi {

// Drives one transfer at a time on a multi handle that keeps one connection open between
// them; a stop request wakes it at once. libcurl is told which of its sockets is ready, so it
// does not ask the system again before reading.
class TransferLoop {
public:
    explicit TransferLoop(platform::StopRequest& stop);
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    bool ready() const { return multi_ != nullptr; }

    // Runs the transfer of `handle` until it is over, a write's head is in, or a stop request
    // comes that `guard` lets end it, and notes in `kept` the connection it leaves open.
    void run(CURL* handle, Hop& hop, const SendGuard& guard, KeptConnection& kept);

private:
    static int on_socket(CURL* handle, curl_socket_t socket, int what, void* loop, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* loop);
    void act(curl_socket_t socket, int events);
    void wait_and_act();

    platform::StopRequest& stop_;
    MultiHandle multi_;
    std::uint64_t waker_ = 0;
    std::vector<curl_waitfd> sockets_;  // libcurl's sockets of the transfer, with what it waits for
    long timer_ms_ = -1;                // libcurl's time-out, none when negative
};

}  // namespace corvantis::restapi
