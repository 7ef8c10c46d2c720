/*
 * Plays badly behaved servers at socket level. RawHttpServer runs one thread that takes
 * connections one at a time, reads a request and writes the fixed reply; a pipe wakes that thread
 * when the server is destroyed. SilentServer has no thread and leaves everything to the kernel's
 * listen queue.
 */
#include "harness/raw_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "harness/loopback_socket.hpp"

namespace corvantis::testing {
namespace {

std::string url_of(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// Reads until the head is complete and as many body bytes as Content-Length says, so that
// closing the socket does not reset the connection under the client's feet.
bool read_request(int connection) {
    std::string data;
    char buffer[4096];
    // npos means the head is not complete yet, so the total size is still unknown.
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || data.size() < wanted) {
        pollfd p{connection, POLLIN, 0};
        // The two seconds apply to each wait for more bytes, not to the whole request.
        if (::poll(&p, 1, 2000) <= 0) return false;
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
        const std::size_t head_end = data.find("\r\n\r\n");
        if (wanted == std::string::npos && head_end != std::string::npos) {
            std::size_t body = 0;
            const std::size_t field = data.find("\r\nContent-Length:");
            // 17 is the length of "\r\nContent-Length:", and strtoul skips the space after it. The
            // name must be spelled in exactly this case, and a match past the head is body text
            // and does not count.
            if (field != std::string::npos && field < head_end)
                body = std::strtoul(data.c_str() + field + 17, nullptr, 10);
            // With the blank line found at offset 60 and a Content-Length of 5, 60 + 4 + 5 = 69
            // bytes are wanted.
            wanted = head_end + 4 + body;
        }
    }
    return true;
}

}  // namespace

RawHttpServer::RawHttpServer(std::string reply, bool keep_open, int answers)
    : reply_(std::move(reply)), keep_open_(keep_open), answers_(answers) {
    listener_ = listening_loopback_socket(port_);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Started last, since serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    // The byte is never read, so the pipe stays readable: it ends hold_silent() first and then
    // serve() as well. The descriptors are closed only after the join, when the thread no longer
    // uses them.
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string RawHttpServer::base_url() const {
    return url_of(port_);
}

void RawHttpServer::serve() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++connections_;
        answer(connection);
        ::close(connection);
    }
}

void RawHttpServer::answer(int connection) {
    if (keep_open_) {
        // `answers_` of -1 never equals the count, so only a failed read or send ends the loop.
        // With 2, the loop ends after two replies and hold_silent() swallows the third request.
        for (int answered = 0; answered != answers_ && read_request(connection) && send_all(connection, reply_);
             ++answered) {
        }
        if (answers_ != every_request) hold_silent(connection);
        return;
    }
    // The result is ignored on purpose of the flow: the reply goes out even when the request was
    // incomplete or timed out.
    read_request(connection);
    if (!send_all(connection, reply_)) return;
    ::shutdown(connection, SHUT_WR);
    // Let the client read everything before the socket goes away.
    char buffer[1024];
    pollfd p{connection, POLLIN, 0};
    // Closing a socket with unread bytes can reset the connection and cost the client the reply,
    // so input is drained until the client closes or stays quiet for a second.
    while (::poll(&p, 1, 1000) > 0 && ::read(connection, buffer, sizeof buffer) > 0) {
    }
}

// Reads and drops what comes, until the client closes the connection or the server ends.
void RawHttpServer::hold_silent(int connection) {
    char buffer[4096];
    while (true) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // A read of 0 means that the client closed its side.
        if (fds[1].revents || ::read(connection, buffer, sizeof buffer) <= 0) return;
    }
}

SilentServer::SilentServer(bool full_queue) {
    if (!full_queue) {
        listener_ = listening_loopback_socket(port_);
        return;
    }
    listener_ = bound_loopback_socket(port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    // A queue of length 0 holds one connection: this one, connected at once as the queue is empty.
    queued_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The order matters: listen() must come before connect(), or the connection would be refused.
    if (::listen(listener_, 0) != 0 || queued_ < 0 ||
        ::connect(queued_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A throwing constructor gets no destructor call, so both descriptors are closed here.
        if (queued_ >= 0) ::close(queued_);
        ::close(listener_);
        throw std::runtime_error("cannot fill a listener's queue on 127.0.0.1");
    }
}

SilentServer::~SilentServer() {
    if (queued_ >= 0) ::close(queued_);
    ::close(listener_);
}

std::string SilentServer::base_url() const {
    return url_of(port_);
}

// Binding without listening is enough to have the kernel pick a free port.
int closed_port() {
    int port = 0;
    ::close(bound_loopback_socket(port));
    return port;
}

}  // namespace corvantis::testing
