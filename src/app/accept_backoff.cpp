/*
 * Two independent pieces of state pace a failing accept: the pause, which grows with each call
 * until a reset, and the log throttle, whose time and held-back count a reset leaves alone.
 */
#include "app/accept_backoff.hpp"

#include <algorithm>
#include <asio/error.hpp>
#include <cerrno>
#include <utility>

namespace corvantis::app {

// Asio reports system errors in a category of its own: compare the numbers.
bool AcceptBackoff::exhausted(const std::error_code& error) {
    if (error.category() != asio::system_category() && error.category() != std::system_category()) return false;
    const int value = error.value();
    return value == asio::error::no_descriptors || value == ENFILE || value == asio::error::no_buffer_space ||
           value == asio::error::no_memory;
}

std::chrono::milliseconds AcceptBackoff::next_pause() {
    const auto pause = pause_;
    // Successive calls return 10, 20, 40, 80, 160, 320, 640 and then 1000 ms, as the cap replaces
    // 1280.
    pause_ = std::min(pause_ * 2, longest_pause);
    return pause;
}

std::optional<std::uint64_t> AcceptBackoff::admit_line(Clock::time_point now) {
    // With no line logged yet, the first one passes at once.
    if (last_line_ && now - *last_line_ < line_interval) {
        ++held_back_;
        return std::nullopt;
    }
    last_line_ = now;
    return std::exchange(held_back_, 0);
}

void AcceptBackoff::reset() {
    pause_ = first_pause;
}

}  // namespace corvantis::app
