#include "restapi/kept_connection.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/idle_connection.hpp"

namespace corvantis::restapi {
namespace {

// A request sent this close to the end of an announced keep-alive time may meet the close.
constexpr auto keep_alive_margin = std::chrono::milliseconds(250);

// libcurl names the scheme in capitals or not, by version.
bool is_https(const char* scheme) {
    if (scheme == nullptr) return false;
    const std::string_view name(scheme);
    return std::ranges::equal(name, std::string_view("https"),
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

void KeptConnection::keep(CURL* handle, const ReplyHead& head) {
    drop();
    curl_socket_t socket = CURL_SOCKET_BAD;
    // Bad when libcurl closed the connection itself ("Connection: close", HTTP/1.0).
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) return;
    socket_ = socket;
    const char* scheme = nullptr;
    tls_ = curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme) == CURLE_OK && is_https(scheme);
    if (head.keep_alive) kept_until_ = Clock::now() + *head.keep_alive - keep_alive_margin;
}

void KeptConnection::drop() {
    socket_ = CURL_SOCKET_BAD;
    kept_until_.reset();
}

bool KeptConnection::ended() const {
    if (socket_ == CURL_SOCKET_BAD) return false;  // nothing kept: libcurl opens a connection anyway
    if (kept_until_ && Clock::now() >= *kept_until_) return true;
    // Before reusing a plain connection libcurl itself takes one with anything to read for
    // closed; over TLS it would read past a close_notify, so that one is looked at here.
    return tls_ && platform::idle_connection_ended(socket_);
}

}  // namespace corvantis::restapi
