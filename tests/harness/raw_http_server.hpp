#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace corvantis::testing {

// A bare TCP server on 127.0.0.1 for replies that a real HTTP server will not send: a custom
// reason phrase, a garbled status line, a header without a colon. Each connection gets the
// request head (and body) read, then `reply` written as is, then it is closed; with `keep_open`
// every further request on the connection gets the same reply until the client closes it, or
// only the first `answers` of them, the later ones left unanswered (a kept connection gone silent).
class RawHttpServer {
public:
    static constexpr int every_request = -1;
    explicit RawHttpServer(std::string reply, bool keep_open = false, int answers = every_request);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT"
    int connections() const { return connections_; }

private:
    void serve();
    void answer(int connection);
    void hold_silent(int connection);

    std::string reply_;
    bool keep_open_ = false;
    int answers_ = every_request;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to on destruction to end serve()
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A socket that listens and never accepts: the kernel completes the TCP handshake, so a client
// connects, sends its request and waits for an answer that never comes. With `full_queue` its
// queue of connections not yet accepted is full: the kernel drops a client's connection attempt,
// which waits until its time runs out.
class SilentServer {
public:
    explicit SilentServer(bool full_queue = false);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string base_url() const;

private:
    int listener_ = -1;
    int port_ = 0;
    int queued_ = -1;  // the connection that fills a full queue
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int closed_port();

}  // namespace corvantis::testing
