#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvantis::platform {

// Runs blocking work (a file read, a name look-up) on a thread of its own and waits for its
// result. A waiter that is cancelled returns at once and abandons the job, so a shutdown never
// waits for a stuck look-up; the abandoned thread finishes on its own.
//
// The channel lives in the waiter's frame and is bound to its io_context, which may be gone by
// the time an abandoned job ends. So the thread reaches the channel only through a handover
// that the waiter closes, under the same lock, before its frame is destroyed.
template <typename Job>
auto run_blocking(Job job) -> asio::awaitable<std::invoke_result_t<Job>> {
    using Value = std::invoke_result_t<Job>;
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Value)>;
    struct Handover {
        std::mutex lock;
        Channel* channel = nullptr;
    };
    struct CloseOnExit {
        std::shared_ptr<Handover> handover;
        ~CloseOnExit() {
            std::lock_guard guard(handover->lock);
            handover->channel = nullptr;
        }
    };

    Channel channel(co_await asio::this_coro::executor, 1);
    CloseOnExit closer{std::make_shared<Handover>()};
    closer.handover->channel = &channel;
    std::thread([handover = closer.handover, job = std::move(job)]() mutable {
        auto value = job();
        std::lock_guard guard(handover->lock);
        if (handover->channel != nullptr) handover->channel->try_send(asio::error_code{}, std::move(value));
    }).detach();
    co_return co_await channel.async_receive(asio::use_awaitable);
}

}  // namespace corvantis::platform
