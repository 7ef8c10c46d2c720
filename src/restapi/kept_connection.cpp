#include "restapi/kept_connection.hpp"

#include "platform/net/idle_connection.hpp"

namespace corvantis::restapi {
namespace {

// A request sent this close to the end of an announced keep-alive time may meet the close.
constexpr auto keep_alive_margin = std::chrono::milliseconds(250);

}  // namespace

void KeptConnection::keep(CURL* handle, const ReplyHead& head) {
    drop();
    curl_socket_t socket = CURL_SOCKET_BAD;
    // Bad when libcurl closed the connection itself ("Connection: close", HTTP/1.0).
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) return;
    socket_ = socket;
    if (head.keep_alive) kept_until_ = Clock::now() + *head.keep_alive - keep_alive_margin;
}

void KeptConnection::drop() {
    socket_ = CURL_SOCKET_BAD;
    kept_until_.reset();
}

bool KeptConnection::ended() const {
    // Nothing kept that we saw end cleanly: libcurl's cache may still hold an older connection,
    // one that this check found ended while a fresh one served and was then closed.
    if (socket_ == CURL_SOCKET_BAD) return true;
    if (kept_until_ && Clock::now() >= *kept_until_) return true;
    return platform::idle_connection_ended(socket_);
}

}  // namespace corvantis::restapi
