#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/stop_request.hpp"
#include "restapi/body_buffer.hpp"
#include "restapi/curl_handles.hpp"
#include "restapi/http_error.hpp"
#include "restapi/kept_connection.hpp"
#include "restapi/transfer_loop.hpp"

namespace corvantis::restapi {

// The reply to a request whose body is wanted.
struct Reply {
    Response response;
    BodyBuffer body;  // collected only when asked for

    // The head arrived but reading the body failed: "timed out reading response" when it ran
    // into the time-out (timed_out), else the HTTP client's description.
    struct BodyFailure {
        bool timed_out = false;
        std::string text;
    };
    std::optional<BodyFailure> body_failure;
};

// HTTP/1.1 and HTTPS over libcurl with the REST client's configuration: one easy handle on a
// multi handle of one connection, so that the connection stays open between calls; 5 s for the
// whole exchange, name look-up and connecting included; no proxy; gzip; TLS verified against the
// system's certificate store; redirects followed here, at most 5, without the Authorization
// header.
//
// Each request goes on the wire at most once: a POST whose reused connection dies is not sent
// again (its body cannot be rewound); GET, PUT and DELETE may go once more on a fresh connection.
// A kept connection is used while the server keeps it. A write returns as soon as its head is
// in, and succeeds only on a 2xx. A stop request ends a call at once and refuses the next ones.
class HttpAgent {
public:
    // `authorization` is the whole header value, "Bearer {token}"; it is never logged.
    HttpAgent(std::string authorization, platform::StopRequest& stop);
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // Sends `method` to `url` with an optional JSON `body` and waits for the reply. A final
    // status of 400 or more, and a write's final status other than 2xx, is a StatusError. The
    // body is read and kept only when `keep_body` is set. The outcome is fit for log lines.
    std::expected<Reply, HttpError> send(std::string_view method, const std::string& url, const std::string* body,
                                         bool keep_body);

private:
    using Clock = std::chrono::steady_clock;
    struct Exchange;
    std::expected<Reply, HttpError> follow(std::string_view method, const std::string& url, const std::string* body,
                                           bool keep_body);
    Hop perform(const Exchange& exchange);
    void set_request(const Exchange& exchange);
    void clear_request();

    platform::StopRequest& stop_;
    // Request headers, by whether the request is authorized and has a body.
    HeaderList headers_[2][2];
    TransferLoop transfers_;
    EasyHandle handle_;
    KeptConnection kept_;
    std::string checked_url_;  // the last URL that passed the checks, so that a repeat skips them
    std::mutex mutex_;         // calls are not meant to overlap; this makes sure they cannot
};

}  // namespace corvantis::restapi
