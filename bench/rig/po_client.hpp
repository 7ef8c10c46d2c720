#pragma once

#include <string>
#include <string_view>

namespace corvantis::bench {

// The PO server's side of one connection to 127.0.0.1:port, blocking, every wait bounded by a
// few seconds (a stuck peer fails the run instead of hanging it).
class PoClient {
  public:
    explicit PoClient(int port);
    ~PoClient();
    PoClient(const PoClient&) = delete;
    PoClient& operator=(const PoClient&) = delete;

    void send(std::string_view bytes);
    // One reply up to and including its carriage return.
    std::string read_reply();
    // Reads one reply and fails unless it is "OK\r".
    void expect_ok_reply();
    // Sends `message` and a carriage return, and fails unless the reply is "OK\r".
    void expect_ok(std::string_view message);

  private:
    int fd_ = -1;
    std::string received_;  // bytes read past the last reply
};

}  // namespace corvantis::bench
