#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/stop_request.hpp"

namespace corvantis::restapi {

// The REST API's host names, looked up on a thread of their own so that a call can give up on a
// name server that does not answer. At most one look-up outlives the call that started it: while
// it runs, further calls fail at once instead of leaving a thread each behind. An answer is kept
// for a minute, as libcurl's own cache would.
class NameLookup {
public:
    using Clock = std::chrono::steady_clock;

    explicit NameLookup(platform::StopRequest& stop);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // The addresses of `host` as libcurl's resolve list takes them, "127.0.0.1,[::1]", or why
    // there are none: the resolver's words, a time-out at `deadline`, a stop request, or a
    // look-up of an earlier call still running.
    std::expected<std::string, std::string> addresses(const std::string& host, Clock::time_point deadline);

private:
    struct Job;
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
