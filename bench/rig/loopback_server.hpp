#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace corvantis::bench {

// One connection's protocol: given the bytes read, append what to answer to `reply`.
class Session {
  public:
    virtual ~Session() = default;
    virtual void consume(std::string_view bytes, std::string& reply) = 0;
};

// A TCP server on 127.0.0.1 and an ephemeral port, serving any number of connections from its
// own thread with poll(): one session per connection. Cheap per request, so that a measured
// loop times the client and the kernel rather than the server.
class LoopbackServer {
  public:
    using SessionFactory = std::function<std::unique_ptr<Session>()>;

    explicit LoopbackServer(SessionFactory make_session);  // serving when it returns
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

  private:
    void serve();

    SessionFactory make_session_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to on destruction to end serve()
    int port_ = 0;
    std::thread thread_;
};

}  // namespace corvantis::bench
