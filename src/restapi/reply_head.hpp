#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis::restapi {

// The head of one reply as it arrives line by line: what the outcome, a redirect and the reuse
// of the connection need from it. A status line starts a new head (after a "100 Continue").
struct ReplyHead {
    static constexpr std::size_t max_size = 100 * 1024;

    long status = 0;
    std::string reason;  // "Not Found"
    bool complete = false;
    std::optional<std::string> location;
    // "Keep-Alive: timeout=5": how long the server keeps the connection after this reply.
    std::optional<std::chrono::seconds> keep_alive;
    std::size_t size = 0;
    bool too_large = false;  // grew past max_size; the transfer is ended

    // Takes one header line with its line end; false when the head has grown too large.
    bool take(std::string_view line);
};

}  // namespace corvantis::restapi
