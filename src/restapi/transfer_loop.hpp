#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "platform/stop_request.hpp"
#include "restapi/curl_handles.hpp"
#include "restapi/hop.hpp"
#include "restapi/kept_connection.hpp"

namespace corvantis::restapi {

// Drives one transfer at a time on a multi handle that keeps one connection open between
// them; a stop request wakes it at once.
class TransferLoop {
public:
    explicit TransferLoop(platform::StopRequest& stop);
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    bool ready() const { return multi_ != nullptr; }

    // Runs the transfer of `handle` until it is over, a write's head is in, or a stop request
    // comes, and notes in `kept` the connection it leaves open.
    void run(CURL* handle, Hop& hop, KeptConnection& kept);

private:
    platform::StopRequest& stop_;
    MultiHandle multi_;
    std::uint64_t waker_ = 0;
};

}  // namespace corvantis::restapi
