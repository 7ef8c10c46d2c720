#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace corvantis::testing {

// A bare TCP server on 127.0.0.1 for replies that a real HTTP server will not send: a custom
// reason phrase, a garbled status line, a header without a colon. Each connection gets the
// request head (and body) read, then `reply` written as is, then it is closed; with `keep_open`
// every further request on the connection gets the same reply until the client closes it.
class RawHttpServer {
public:
    explicit RawHttpServer(std::string reply, bool keep_open = false);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT"
    int connections() const { return connections_; }

private:
    void serve();
    void answer(int connection);

    std::string reply_;
    bool keep_open_ = false;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to on destruction to end serve()
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A socket that listens and never accepts: the kernel completes the TCP handshake, so a client
// connects, sends its request and waits for an answer that never comes.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string base_url() const;

private:
    int listener_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int closed_port();

}  // namespace corvantis::testing
