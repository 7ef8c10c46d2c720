#include "app/watch_log_file.hpp"

#include <asio/this_coro.hpp>

#include "logging/logger.hpp"
#include "platform/readable_wait.hpp"

namespace corvantis::app {

asio::awaitable<void> watch_log_file() {
    const int watch = logging::file_watch_descriptor();
    if (watch < 0) co_return;
    // Records look themselves again once the loop no longer does: also when it ends mid-wait.
    struct Watching {
        Watching() { logging::file_watched_by_loop(true); }
        ~Watching() { logging::file_watched_by_loop(false); }
        Watching(const Watching&) = delete;
        Watching& operator=(const Watching&) = delete;
    } watching;
    const auto executor = co_await asio::this_coro::executor;
    while (co_await platform::readable(executor, watch)) logging::look_at_file_path();
}

}  // namespace corvantis::app
