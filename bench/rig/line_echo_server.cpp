/*
 * Answers by counting carriage returns, without looking at the text between them.
 */
#include "rig/line_echo_server.hpp"

#include <algorithm>

#include "service/po_message.hpp"

namespace corvantis::bench {
namespace {

class LineEcho : public Session {
  public:
    // No state is needed between reads: "ab" adds nothing, and a later "c\rd\r" adds two replies.
    void consume(std::string_view bytes, std::string& reply) override {
        for (auto lines = std::count(bytes.begin(), bytes.end(), '\r'); lines > 0; --lines)
            reply += service::OK_REPLY;
    }
};

}  // namespace

LineEchoServer::LineEchoServer() : server_([] { return std::make_unique<LineEcho>(); }) {}

}  // namespace corvantis::bench
