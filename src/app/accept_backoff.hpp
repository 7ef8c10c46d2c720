#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

namespace corvantis::app {

// Paces the accept loop while the process or the system has run out of something an accept
// needs (handles, buffers, memory): retrying at once only fails again and floods the log.
// The pause doubles from 10 ms to 1 s; an error line goes out at most once a second and tells
// how many were held back since the last one.
class AcceptBackoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds first_pause{10};
    static constexpr std::chrono::milliseconds longest_pause{1000};
    static constexpr std::chrono::seconds line_interval{1};

    // EMFILE, ENFILE, ENOBUFS, ENOMEM: errors that only time (connections ending) can cure.
    static bool exhausted(const std::error_code& error);

    // The pause before the next accept.
    std::chrono::milliseconds next_pause();

    // Whether an error line may go out at `now`, and if so how many were held back before it.
    std::optional<std::uint64_t> admit_line(Clock::time_point now);

    // An accept succeeded: the next exhaustion starts with the shortest pause again.
    void reset();

private:
    std::chrono::milliseconds pause_ = first_pause;
    std::optional<Clock::time_point> last_line_;
    std::uint64_t held_back_ = 0;
};

}  // namespace corvantis::app
