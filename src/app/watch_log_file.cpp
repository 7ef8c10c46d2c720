#include "app/watch_log_file.hpp"

#include <asio/this_coro.hpp>

#include "logging/logger.hpp"
#include "platform/files/readable_wait.hpp"

namespace corvantis::app {

asio::awaitable<void> watch_log_file() {
    const int watch = logging::file_watch_descriptor();
    if (watch < 0) co_return;
    const auto executor = co_await asio::this_coro::executor;
    while (co_await platform::readable(executor, watch)) logging::look_at_file_path();
}

}  // namespace corvantis::app
