#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvantis::platform {

// Runs blocking work (a file read, a name look-up) on a thread of its own and waits for its
// result. A waiter that is cancelled returns at once and abandons the job, so a shutdown never
// waits for a stuck look-up; the abandoned thread finishes on its own.
template <typename Job>
auto run_blocking(Job job) -> asio::awaitable<std::invoke_result_t<Job>> {
    using Value = std::invoke_result_t<Job>;
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Value)>;
    auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
    std::thread([channel, job = std::move(job)]() mutable { channel->try_send(asio::error_code{}, job()); }).detach();
    co_return co_await channel->async_receive(asio::use_awaitable);
}

}  // namespace corvantis::platform
