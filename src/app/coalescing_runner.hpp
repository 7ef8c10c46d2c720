#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>

namespace corvantis::app {

// Runs a job one at a time, however often it is asked for. A request while the job runs makes
// it run once more afterwards: requests that come meanwhile are part of that one run, which
// starts only when the running one has ended. Ten events during a run: two runs in all.
//
// A stop (the runner's end, or `stopping` turning true) drops the run that waits and starts
// none; the running one is left to end by itself.
class CoalescingRunner {
public:
    using Job = std::function<asio::awaitable<void>()>;

    CoalescingRunner(asio::any_io_executor executor, Job job, std::function<bool()> stopping);
    ~CoalescingRunner();
    CoalescingRunner(const CoalescingRunner&) = delete;
    CoalescingRunner& operator=(const CoalescingRunner&) = delete;

    void request();

private:
    struct State;
    static asio::awaitable<void> run(std::shared_ptr<State> state);

    asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

}  // namespace corvantis::app
