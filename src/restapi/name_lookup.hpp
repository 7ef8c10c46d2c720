#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/process/stop_request.hpp"

namespace corvantis::restapi {

// The REST API's host names, looked up on a thread of their own so that a call can give up on a
// name server that does not answer. At most one look-up outlives the call that started it: while
// it runs, a call for the same host waits for it within its own time instead of starting another,
// and a call for another host fails at once. An answer is kept for a minute, as libcurl's own
// cache would.
class NameLookup {
public:
    using Clock = std::chrono::steady_clock;

    explicit NameLookup(platform::StopRequest& stop);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // The addresses of `host` as libcurl's resolve list takes them, "127.0.0.1,[::1]", or why
    // there are none: the resolver's words, a time-out at `deadline` (its own look-up's, or an
    // earlier call's that it waited for), or a stop request.
    std::expected<std::string, std::string> addresses(const std::string& host, Clock::time_point deadline);

private:
    struct Job;
    // Starts looking `host` up on a thread of its own.
    static std::shared_ptr<Job> start(const std::string& host);
    struct Answer {
        std::string host;
        std::string addresses;
        Clock::time_point until;
    };

    platform::StopRequest& stop_;
    std::shared_ptr<Job> running_;  // the look-up that outlived its call, until it ends
    std::optional<Answer> kept_;
};

}  // namespace corvantis::restapi
