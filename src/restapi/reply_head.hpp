#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis::restapi {

// The head of one reply as it arrives line by line: what the outcome, a redirect and the reuse
// of the connection need from it. A status line starts a new head (after a "100 Continue").
// The status code is libcurl's reading of the status line, handed over when the head ends.
struct ReplyHead {
    static constexpr std::size_t max_size = 100 * 1024;
    // A server that says it keeps a connection longer is taken at this word.
    static constexpr std::chrono::seconds longest_keep_alive = std::chrono::hours(1);

    enum class Line { Taken, EndOfHead, TooLarge };

    long status = 0;
    std::string reason;  // "Not Found"
    bool complete = false;
    std::optional<std::string> location;  // none when absent or empty
    // "Keep-Alive: timeout=5": how long the server keeps the connection after this reply.
    std::optional<std::chrono::seconds> keep_alive;
    std::size_t size = 0;
    bool too_large = false;  // grew past max_size; the transfer is ended

    // Takes one header line with its line end.
    Line take(std::string_view line);
    // The blank line that ends a head came, and libcurl read its status as `code`: an interim
    // head (1xx) is followed by the real one.
    void end(long code);
};

}  // namespace corvantis::restapi
