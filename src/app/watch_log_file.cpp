/*
 * Ends at once on a negative descriptor; otherwise looks at the path after each change, until
 * `changed` yields false.
 */
#include "app/watch_log_file.hpp"

#include <asio/this_coro.hpp>

#include "logging/logger.hpp"
#include "platform/files/descriptor_watch.hpp"

namespace corvantis::app {

asio::awaitable<void> watch_log_file() {
    const int descriptor = logging::file_watch_descriptor();
    if (descriptor < 0) co_return;
    platform::DescriptorWatch watch(co_await asio::this_coro::executor, descriptor);
    while (co_await watch.changed()) logging::look_at_file_path();
}

}  // namespace corvantis::app
