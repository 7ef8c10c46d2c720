/*
 * Waits once for a descriptor to turn readable, through a duplicate registered with the event loop
 * for this call alone; gives false when the duplicate cannot be made or the wait fails or is
 * cancelled.
 */
#include "platform/files/readable_wait.hpp"

#include <fcntl.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace corvantis::platform {

asio::awaitable<bool> readable(const asio::any_io_executor& executor, int descriptor) {
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);  // the loop closes its own copy
    if (own < 0) co_return false;
    asio::posix::stream_descriptor watch(executor, own);
    asio::error_code error;
    co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

}  // namespace corvantis::platform
