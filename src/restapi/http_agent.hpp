#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// HTTP/1.1 and HTTPS over libcurl with the REST client's configuration: one easy handle, so
// that the connection stays open between calls; 5 s to connect and 5 s for the whole exchange;
// no proxy; gzip; TLS verified against the system's certificate store; redirects followed here,
// at most 5, without the Authorization header.
class HttpAgent {
public:
    // `authorization` is the whole header value, "Bearer {token}"; it is never logged.
    explicit HttpAgent(std::string authorization);
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // Sends `method` to `url` with an optional JSON `body` and waits for the reply. A final
    // status of 400 or more is a StatusError; the body is kept only when `keep_body` is set.
    std::expected<Reply, HttpError> send(std::string_view method, const std::string& url, const std::string* body,
                                         bool keep_body);

private:
    struct Hop;
    struct Exchange;
    Hop perform(const Exchange& exchange);

    std::string authorization_header_;
    void* handle_ = nullptr;  // CURL*, kept out of this header
    std::mutex mutex_;        // calls are not meant to overlap; this makes sure they cannot
};

}  // namespace corvantis::restapi
