#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rig/loopback_server.hpp"

namespace corvantis::bench {

// A fast stand-in for the alarm platform's REST API: HTTP/1.1 with keep-alive, fixed answers
// per method and path, nothing recorded but a count per answer, each answer in one send. The
// test harness's cpp-httplib server took twice as long per alarm POST here (about 60 us against
// 30), records every request and ends a connection after 1000 of them.
class RestResponder {
  public:
    struct Route {
        std::string method;
        std::string target;
        std::string body;  // answered with status 200
    };

    // Requests that match no route get 200 with an empty body.
    explicit RestResponder(const std::vector<Route>& routes);

    std::string base_url() const;
    // Requests answered so far by the route of `method` and `target` (0 for an unknown one).
    std::uint64_t hits(const std::string& method, const std::string& target) const;
    std::uint64_t unrouted_hits() const { return table_->unrouted.hits; }

    // The answers and their counters; read by the server thread.
    struct Answer {
        std::string method;
        std::string target;
        std::string response;  // the whole HTTP response
        std::atomic<std::uint64_t> hits{0};
    };
    struct Table {
        std::vector<std::unique_ptr<Answer>> routed;
        Answer unrouted;
        Answer& find(std::string_view method, std::string_view target);
    };

  private:
    std::shared_ptr<Table> table_;
    LoopbackServer server_;
};

}  // namespace corvantis::bench
