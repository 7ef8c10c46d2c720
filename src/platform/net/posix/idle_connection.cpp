#include "platform/net/idle_connection.hpp"

#include <poll.h>

namespace corvantis::platform {

bool idle_connection_ended(curl_socket_t socket) {
    pollfd descriptor{socket, POLLIN | POLLRDHUP, 0};
    const int ready = poll(&descriptor, 1, 0);
    return ready != 0;  // an error of poll itself leaves the connection in doubt: not used
}

}  // namespace corvantis::platform
