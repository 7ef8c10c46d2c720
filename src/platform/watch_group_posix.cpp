/*
 * Nests the descriptors in one epoll instance and lets asio wait on that instance. readable()
 * reports only that something is ready; the events stay unread, so the group remains readable
 * until the caller drains the descriptors. A failed epoll_create1 leaves group_ at -1, and add()
 * and readable() then answer false.
 */
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/watch_group.hpp"

namespace corvantis::platform {

// An epoll instance is itself readable while one of its descriptors is.
WatchGroup::WatchGroup() : group_(::epoll_create1(EPOLL_CLOEXEC)) {}

WatchGroup::~WatchGroup() {
    if (group_ >= 0) ::close(group_);
}

bool WatchGroup::add(int descriptor) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    // A descriptor already in the group fails with EEXIST, so a second add returns false.
    return group_ >= 0 && ::epoll_ctl(group_, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

asio::awaitable<bool> WatchGroup::readable(const asio::any_io_executor& executor) const {
    const int own = group_ >= 0 ? ::fcntl(group_, F_DUPFD_CLOEXEC, 0) : -1;  // the loop closes its own copy
    if (own < 0) co_return false;
    asio::posix::stream_descriptor group(executor, own);
    asio::error_code error;
    co_await group.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

}  // namespace corvantis::platform
