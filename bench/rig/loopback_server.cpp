/*
 * Runs a poll() loop on its own thread that accepts connections, hands the bytes read to each
 * connection's session and sends back what the session appended. The connection list belongs to
 * that thread alone; the destructor reaches it only through the wake pipe.
 */
#include "rig/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "harness/loopback_socket.hpp"

namespace corvantis::bench {
namespace {

// A peer that stops reading must not hold the server thread for ever.
void limit_send_time(int fd) {
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

struct Connection {
    int fd;
    std::unique_ptr<Session> session;
};

}  // namespace

LoopbackServer::LoopbackServer(SessionFactory make_session) : make_session_(std::move(make_session)) {
    listener_ = testing::listening_loopback_socket(port_);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The thread starts last because serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    // The descriptors are closed only after the join, as serve() polls them until it ends.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void LoopbackServer::serve() {
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    std::array<char, 65536> buffer{};
    std::string reply;
    for (;;) {
        // fds: the wake pipe, the listener, then one per connection in `connections` order.
        fds.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
        for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        // Going backwards keeps the indices valid: erasing connection 1 of 0, 1 and 2 moves 2 into
        // slot 1, which was already handled, and 0 still matches fds[2].
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (!fds[i + 2].revents) continue;
            Connection& c = connections[i];
            const ssize_t n = ::read(c.fd, buffer.data(), buffer.size());
            reply.clear();
            if (n > 0) c.session->consume({buffer.data(), static_cast<std::size_t>(n)}, reply);
            // A read of 0 means that the peer closed; a read error or a failed send drops the
            // connection too.
            if (n <= 0 || !testing::send_all(c.fd, reply)) {
                ::close(c.fd);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // New connections are accepted after the loop above, since they have no entry in fds until
        // the next pass.
        if (fds[1].revents) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                limit_send_time(fd);
                connections.push_back({fd, make_session_()});
            }
        }
    }
    for (const auto& c : connections) ::close(c.fd);
}

}  // namespace corvantis::bench
