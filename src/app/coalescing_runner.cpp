#include "app/coalescing_runner.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvantis::app {

// Shared with the running job, which may outlive the runner.
struct CoalescingRunner::State {
    Job job;
    std::function<bool()> stopping;
    bool running = false;
    bool waiting = false;
    bool stopped = false;

    bool may_start() const { return !stopped && !stopping(); }
};

CoalescingRunner::CoalescingRunner(asio::any_io_executor executor, Job job, std::function<bool()> stopping)
    : executor_(std::move(executor)), state_(std::make_shared<State>(std::move(job), std::move(stopping))) {}

CoalescingRunner::~CoalescingRunner() {
    state_->stopped = true;
    state_->waiting = false;
}

void CoalescingRunner::request() {
    if (!state_->may_start()) return;
    if (state_->running) {
        state_->waiting = true;
        return;
    }
    state_->running = true;
    asio::co_spawn(executor_, run(state_), asio::detached);
}

asio::awaitable<void> CoalescingRunner::run(std::shared_ptr<State> state) {
    // A job that throws must not leave the runner "running" for ever; the frame may be
    // destroyed long after, so the normal end resets the state itself, at once.
    struct Ended {
        State& state;
        bool normally = false;
        ~Ended() {
            if (normally) return;
            state.running = false;
            state.waiting = false;
        }
    } ended{*state};
    // co_spawn runs a coroutine inline up to its first wait: without this one, a job that never
    // waits would run whole inside request(), before the requests ready now could join it.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    while (state->may_start()) {
        state->waiting = false;
        co_await state->job();
        if (!state->waiting) break;
    }
    state->running = false;
    state->waiting = false;
    ended.normally = true;
}

}  // namespace corvantis::app
