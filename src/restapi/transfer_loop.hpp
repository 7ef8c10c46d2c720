#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/process/stop_request.hpp"
#include "restapi/curl_handles.hpp"
#include "restapi/hop.hpp"
#include "restapi/kept_connection.hpp"
#include "restapi/send_guard.hpp"

namespace corvantis::restapi {

// One request on the wire and everything libcurl's callbacks and options point at, in one place
// that does not move while libcurl may still use it.
struct Transfer {
    EasyHandle handle;
    Hop hop;
    SendGuard guard;
    std::array<char, CURL_ERROR_SIZE> error{};
    HeaderList resolve;  // the host's addresses, looked up beforehand
};

// Drives one transfer at a time on a multi handle that keeps one connection open between
// them; a stop request wakes it at once. libcurl is told which of its sockets is ready, so it
// does not ask the system again before reading.
class TransferLoop {
public:
    using Clock = std::chrono::steady_clock;

    explicit TransferLoop(platform::StopRequest& stop);
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    bool ready() const { return multi_ != nullptr; }

    // Runs `transfer` until it is over, a write's head is in, or a stop request comes that its
    // guard lets end it, and notes in `kept` the connection it leaves open. A transfer that
    // is cut short leaves the loop by `keep_reading` or is closed here when destroyed.
    void run(Transfer& transfer, KeptConnection& kept);

    // A write answered at its head whose body is still coming: the body is read and dropped
    // before the next request, so that the connection can carry it, but no later than
    // `deadline` (its call's own end) and no longer than a moment of the next call's time.
    void keep_reading(std::unique_ptr<Transfer> transfer, Clock::time_point deadline);

    // Finishes or gives up the body kept reading, and notes its connection in `kept` when it
    // ended cleanly. To be called before the next request is made.
    void settle(KeptConnection& kept);

private:
    static int on_socket(CURL* handle, curl_socket_t socket, int what, void* loop, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* loop);
    void act(curl_socket_t socket, int events);
    void wait_and_act(Clock::time_point until);
    void remove(Transfer& transfer);

    platform::StopRequest& stop_;
    MultiHandle multi_;
    std::uint64_t waker_ = 0;
    std::vector<curl_waitfd> sockets_;   // libcurl's sockets of the transfer, with what it waits for
    long timer_ms_ = -1;                 // libcurl's time-out, none when negative
    std::unique_ptr<Transfer> reading_;  // a write's body still coming
    Clock::time_point reading_until_;
};

}  // namespace corvantis::restapi
