/*
 * Speaks the PO line protocol over one blocking loopback connection: lines go out ended by a
 * carriage return, and replies are cut at the same character. Bytes received past one reply wait
 * in received_ for the next call, so several messages can be in flight. Failures and timeouts
 * surface as exceptions.
 */
#include "rig/po_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "service/po_message.hpp"

namespace corvantis::bench {

PoClient::PoClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    // After five seconds a blocked send or receive returns an error, which the methods below turn
    // into an exception, so a silent service cannot hang a benchmark.
    const timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A line goes out at once, even while an earlier one is not yet acknowledged.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A constructor that throws runs no destructor, so the socket is closed here before the throw.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
}

PoClient::~PoClient() {
    ::close(fd_);
}

void PoClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, so the loop goes on with the rest.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("PO connection: send failed or timed out");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string PoClient::read_reply() {
    std::array<char, 4096> buffer{};
    std::size_t end;
    while ((end = received_.find('\r')) == std::string::npos) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            throw std::runtime_error("PO connection: closed or no reply in time");
        received_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // If "OK\rOK\r" arrived in one read, this returns the first "OK\r" and the next call finds the
    // second without reading the socket.
    std::string reply = received_.substr(0, end + 1);
    received_.erase(0, end + 1);
    return reply;
}

void PoClient::expect_ok_reply() {
    if (const auto reply = read_reply(); reply != service::OK_REPLY)
        throw std::runtime_error("PO connection: unexpected reply " + reply);
}

void PoClient::expect_ok(std::string_view message) {
    std::string line(message);
    line += '\r';
    send(line);
    expect_ok_reply();
}

}  // namespace corvantis::bench
