#pragma once

#include <curl/curl.h>

namespace corvantis::platform {

// Whether an idle kept-alive connection has been closed or spoken on by its server: a FIN, a
// reset, or bytes such as a TLS close_notify waiting to be read. An HTTP server sends nothing
// on a connection between replies except to close it, so such a connection takes no request.
bool idle_connection_ended(curl_socket_t socket);

}  // namespace corvantis::platform
