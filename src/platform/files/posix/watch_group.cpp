#include "platform/files/watch_group.hpp"

#include <sys/epoll.h>
#include <unistd.h>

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
    return group_ >= 0 && ::epoll_ctl(group_, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

}  // namespace corvantis::platform
