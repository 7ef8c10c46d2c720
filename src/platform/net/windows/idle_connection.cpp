#include "platform/net/idle_connection.hpp"

#include <winsock2.h>

namespace corvantis::platform {

bool idle_connection_ended(curl_socket_t socket) {
    WSAPOLLFD descriptor{socket, POLLRDNORM, 0};
    const int ready = WSAPoll(&descriptor, 1, 0);
    return ready != 0;  // an error of the poll itself leaves the connection in doubt: not used
}

}  // namespace corvantis::platform
