/*
 * Sends a line at once when the spacing has passed, and otherwise leaves it in `latest` for a
 * single timer to pick up. The timer's handler shares the state, so a waiting line can still go
 * out after the SpacedReport is gone.
 */
#include "app/spaced_report.hpp"

#include <asio/steady_timer.hpp>

namespace corvantis::app {

struct SpacedReport::State {
    State(asio::any_io_executor executor, std::function<void(std::string_view)> report_line,
          std::chrono::milliseconds least_spacing)
        : report(std::move(report_line)), spacing(least_spacing), timer(std::move(executor)) {}

    void send_latest() {
        // Compared when sending: after A is sent, B and then A within the spacing send nothing.
        if (latest == sent) return;
        sent = latest;
        last_sent = std::chrono::steady_clock::now();
        report(sent);
    }

    std::function<void(std::string_view)> report;
    std::chrono::milliseconds spacing;
    asio::steady_timer timer;
    bool waiting = false;  // a trailing update is set for the end of the spacing
    std::string latest;
    std::string sent;
    std::chrono::steady_clock::time_point last_sent;  // long ago: nothing sent yet
};

SpacedReport::SpacedReport(asio::any_io_executor executor, std::function<void(std::string_view)> report,
                           std::chrono::milliseconds spacing)
    : state_(std::make_shared<State>(std::move(executor), std::move(report), spacing)) {}

void SpacedReport::send(std::string line) {
    State& state = *state_;
    state.latest = std::move(line);
    // The pending timer will read the new `latest`; setting it again would cancel that wait.
    if (state.waiting) return;
    const auto next = state.last_sent + state.spacing;
    // The zero time is tested by itself because a steady clock may itself be near zero.
    if (state.last_sent == std::chrono::steady_clock::time_point{} || std::chrono::steady_clock::now() >= next)
        return state.send_latest();
    state.waiting = true;
    state.timer.expires_at(next);
    state.timer.async_wait([state = state_](const asio::error_code& error) {
        state->waiting = false;
        if (!error) state->send_latest();
    });
}

}  // namespace corvantis::app
