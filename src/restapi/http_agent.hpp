#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/stop_request.hpp"
#include "restapi/http_error.hpp"

namespace corvantis::restapi {

// The reply to a request whose body is wanted.
struct Reply {
    Response response;
    std::string body;  // collected only when asked for

    // The head arrived but reading the body failed: "timed out reading response" when it ran
    // into the time-out (timed_out), else the HTTP client's description.
    struct BodyFailure {
        bool timed_out = false;
        std::string text;
    };
    std::optional<BodyFailure> body_failure;
};

// HTTP/1.1 and HTTPS over libcurl with the REST client's configuration: one easy handle on a
// multi handle of one connection, so that the connection stays open between calls; 5 s to
// connect and 5 s for the whole exchange; no proxy; gzip; TLS verified against the system's
// certificate store; redirects followed here, at most 5, without the Authorization header.
//
// Each request goes on the wire at most once: a POST whose reused connection dies is not sent
// again (its body cannot be rewound); GET, PUT and DELETE may go once more on a fresh connection.
// A connection idle for longer than a server may keep it is not reused. A write returns as soon
// as its head is in. A stop request ends a call at once and refuses the next ones.
class HttpAgent {
public:
    // `authorization` is the whole header value, "Bearer {token}"; it is never logged.
    HttpAgent(std::string authorization, platform::StopRequest& stop);
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // Sends `method` to `url` with an optional JSON `body` and waits for the reply. A final
    // status of 400 or more is a StatusError; the body is read and kept only when `keep_body`
    // is set. URLs in the outcome have their password masked.
    std::expected<Reply, HttpError> send(std::string_view method, const std::string& url, const std::string* body,
                                         bool keep_body);

private:
    using Clock = std::chrono::steady_clock;
    struct Hop;
    struct Exchange;
    std::expected<Reply, HttpError> follow(std::string_view method, const std::string& url, const std::string* body,
                                           bool keep_body);
    Hop perform(const Exchange& exchange);
    void run_transfer(Hop& hop);

    std::string authorization_header_;
    platform::StopRequest& stop_;
    std::uint64_t waker_ = 0;
    void* handle_ = nullptr;  // CURL*, kept out of this header
    void* multi_ = nullptr;   // CURLM*
    // curl_slist* of the request headers, by whether the request is authorized and has a body.
    std::array<void*, 4> header_lists_{};
    std::string checked_url_;  // the last URL that passed the checks, so that a repeat skips them
    // When the last exchange ended with its connection left open; none when it was closed.
    std::optional<Clock::time_point> idle_since_;
    std::mutex mutex_;  // calls are not meant to overlap; this makes sure they cannot
};

}  // namespace corvantis::restapi
