/*
 * Sends the state as one datagram to the socket named by NOTIFY_SOCKET. Failures are dropped, so
 * the caller carries on without systemd.
 */
#include "platform/service/posix/systemd_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvantis::platform {

void notify_systemd(std::string_view state) {
    const char* socket_path = std::getenv("NOTIFY_SOCKET");
    if (socket_path == nullptr || socket_path[0] == '\0') return;
    const std::string path = socket_path;
    sockaddr_un address{};
    // Leaves room for a terminating zero: a 108-byte sun_path takes at most 107 bytes.
    if (path.size() >= sizeof(address.sun_path)) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract namespace

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Counts only the bytes of the path, since a trailing zero would become part of an abstract
    // name. "@abc" adds 4 to the offset.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    (void)sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
    close(fd);
}

}  // namespace corvantis::platform
