/*
 * Resolves a host name with getaddrinfo(), which blocks the calling thread, and copies each listed
 * address into an Asio endpoint, keeping the resolver's order.
 */
#include "platform/net/host_lookup.hpp"

// getaddrinfo() and its types come with Asio's socket headers, on both systems alike.
#include <cstring>

namespace corvantis::platform {

Result<std::vector<asio::ip::tcp::endpoint>> look_up_host(const std::string& host) {
    addrinfo hints{};
    // Without a socket type the resolver may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found); status != 0) {
        return fail(gai_strerror(status));
    }
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        asio::ip::tcp::endpoint endpoint;
        // The length differs between IPv4 and IPv6, so it is set before the raw address is copied
        // in.
        endpoint.resize(entry->ai_addrlen);
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    freeaddrinfo(found);
    return endpoints;
}

}  // namespace corvantis::platform
