#pragma once

#include <asio.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

namespace corvantis::testing {

// Runs one coroutine on a fresh io_context and gives its result (or rethrows its exception).
// A coroutine still suspended after a few seconds, e.g. on a lock never released, fails the
// test instead of hanging it.
template <typename T>
T run_coroutine(asio::awaitable<T> task) {
    asio::io_context io;
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run_for(std::chrono::seconds(5));
    // The future is fulfilled on asio's system executor, a moment after the coroutine ended.
    if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        throw std::runtime_error("coroutine did not finish");
    }
    return result.get();
}

}  // namespace corvantis::testing
