/*
 * Answers HTTP requests from a table of responses that are built whole beforehand, so that a
 * request costs little more than a lookup and an append. The constructor builds the table and
 * gives the server a factory whose sessions share it. Each session cuts requests out of its
 * connection's byte stream, appends the stored response and raises that answer's atomic counter,
 * which hits() reads through the same table.
 */
#include "rig/rest_responder.hpp"

#include <cctype>
#include <charconv>

namespace corvantis::bench {
namespace {

// The length is sent even for an empty body, since on a connection that stays open it tells the
// client where the response ends.
std::string ok_response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Only `a` is lowered, so `b` must be in lower case already. The cast is needed because tolower is
// undefined for negative char values.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return true;
}

// The Content-Length of a request head (no "\r\n\r\n"); 0 when there is none.
std::size_t content_length(std::string_view head) {
    constexpr std::string_view name = "content-length:";
    // Starting at the first line break skips the request line. On the last header `end` is npos,
    // substr cuts the oversized length down to what is left, and the loop then ends.
    for (std::size_t start = head.find("\r\n"); start != std::string_view::npos;) {
        const std::size_t end = head.find("\r\n", start + 2);
        const std::string_view line = head.substr(start + 2, end - start - 2);
        if (same_letters(line.substr(0, name.size()), name)) {
            std::string_view value = line.substr(name.size());
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            // Stays 0 when from_chars finds no number.
            std::size_t length = 0;
            std::from_chars(value.data(), value.data() + value.size(), length);
            return length;
        }
        start = end;
    }
    return 0;
}

// Reads requests as they complete and appends their answers; bytes of an unfinished request
// wait for the next read.
class HttpSession : public Session {
  public:
    explicit HttpSession(std::shared_ptr<RestResponder::Table> table) : table_(std::move(table)) {}

    void consume(std::string_view bytes, std::string& reply) override {
        pending_.append(bytes);
        // One read may complete several requests, so the loop goes on until the rest is
        // incomplete; the answers keep the order of the requests.
        for (;;) {
            const std::size_t head_end = pending_.find("\r\n\r\n");
            if (head_end == std::string::npos)
                return;
            const std::string_view head(pending_.data(), head_end);
            // The 4 is the blank line's "\r\n\r\n": a head of 50 bytes with a Content-Length of 20
            // needs 74 bytes.
            const std::size_t total = head_end + 4 + content_length(head);
            if (pending_.size() < total)
                return;
            const std::size_t method_end = head.find(' ');
            const std::size_t target_end = head.find(' ', method_end + 1);
            // `head` points into pending_, so the lookup has to come before the erase below.
            auto& answer = table_->find(head.substr(0, method_end),
                                        head.substr(method_end + 1, target_end - method_end - 1));
            reply += answer.response;
            ++answer.hits;
            pending_.erase(0, total);
        }
    }

  private:
    std::shared_ptr<RestResponder::Table> table_;
    std::string pending_;
};

std::shared_ptr<RestResponder::Table> make_table(const std::vector<RestResponder::Route>& routes) {
    auto table = std::make_shared<RestResponder::Table>();
    for (const auto& route : routes) {
        // An Answer holds an atomic and can't be moved, hence the pointer.
        auto answer = std::make_unique<RestResponder::Answer>();
        answer->method = route.method;
        answer->target = route.target;
        answer->response = ok_response(route.body);
        table->routed.push_back(std::move(answer));
    }
    table->unrouted.response = ok_response("");
    return table;
}

}  // namespace

RestResponder::Answer& RestResponder::Table::find(std::string_view method,
                                                  std::string_view target) {
    for (auto& answer : routed) {
        if (answer->method == method && answer->target == target)
            return *answer;
    }
    return unrouted;
}

// The factory captures its own shared_ptr, so the table lives as long as the last session that
// uses it.
RestResponder::RestResponder(const std::vector<Route>& routes)
    : table_(make_table(routes)),
      server_([table = table_] { return std::make_unique<HttpSession>(table); }) {}

std::string RestResponder::base_url() const {
    return "http://127.0.0.1:" + std::to_string(server_.port());
}

// Searches the routes itself because find() would give the unrouted answer, and its count, for an
// unknown pair.
std::uint64_t RestResponder::hits(const std::string& method, const std::string& target) const {
    for (const auto& answer : table_->routed) {
        if (answer->method == method && answer->target == target)
            return answer->hits;
    }
    return 0;
}

}  // namespace corvantis::bench
