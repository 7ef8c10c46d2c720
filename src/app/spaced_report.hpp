#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvantis::app {

// Hands lines on to `report` at most once per `spacing`: a line given sooner waits for the
// spacing to pass, and of several that waited only the last is sent (a trailing update), so the
// last state is always told. A line equal to the one sent last is not sent again.
class SpacedReport {
public:
    SpacedReport(asio::any_io_executor executor, std::function<void(std::string_view)> report,
                 std::chrono::milliseconds spacing);

    // On the executor's thread.
    void send(std::string line);

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with a waiting trailing update
};

}  // namespace corvantis::app
