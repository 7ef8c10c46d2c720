#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/stop_request.hpp"
#include "restapi/body_buffer.hpp"
#include "restapi/curl_handles.hpp"
#include "restapi/http_error.hpp"
#include "restapi/kept_connection.hpp"
#include "restapi/name_lookup.hpp"
#include "restapi/transfer_loop.hpp"
#include "restapi/url_check.hpp"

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

// What a stop request does to a call: end it at once, or, for a write whose answer goes back to
// the PO server, let a request already on the wire finish within its time, so that the answer
// says what the platform did with it.
enum class OnStop { End, FinishOnceSent };

// HTTP/1.1 and HTTPS over libcurl with the REST client's configuration: a fresh easy handle for
// each request, on a multi handle of one connection, so that the connection stays open between
// calls and nothing else does (a write's body that comes after its answer is read before the next
// request, so the connection can carry it); 5 s for the whole exchange, name look-up and connecting included;
// no proxy; gzip; TLS verified against the system's certificate store; redirects followed here,
// at most 5, without the Authorization header.
//
// Each request goes on the wire at most once: a POST whose reused connection dies is not sent
// again; GET, PUT and DELETE may go once more on a fresh connection. A kept connection is used
// while the server keeps it. A write returns as soon as its head is in, and succeeds only on a
// 2xx. A stop request refuses new calls and ends running ones as `OnStop` says.
class HttpAgent {
public:
    // `authorization` is the whole header value, "Bearer {token}"; it is never logged.
    HttpAgent(std::string authorization, platform::StopRequest& stop);
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // Sends `method` to `url` with an optional JSON `body` and waits for the reply. A final
    // status of 400 or more, and a write's final status other than 2xx, is a StatusError; a
    // status outside 100-599 is a Bad Status. The body is read and kept only when `keep_body`
    // is set. The outcome is fit for log lines.
    std::expected<Reply, HttpError> send(std::string_view method, const std::string& url, const std::string* body,
                                         bool keep_body, OnStop on_stop = OnStop::End);

private:
    using Clock = std::chrono::steady_clock;
    struct Exchange;
    std::expected<Reply, HttpError> follow(std::string_view method, const std::string& url, const std::string* body,
                                           bool keep_body, OnStop on_stop);
    std::expected<std::unique_ptr<Transfer>, HttpError> perform(const Exchange& exchange, Clock::time_point deadline);
    EasyHandle new_handle(const Exchange& exchange, const HeaderList& resolve, long timeout_ms);
    // The hop's answer is taken: a write's body still coming is read before the next request.
    void done_with(std::unique_ptr<Transfer> transfer, Clock::time_point deadline);

    platform::StopRequest& stop_;
    std::string user_agent_;
    // A request's headers, made once: with or without the body's Content-Type.
    struct RequestHeaders {
        HeaderList without_body;
        HeaderList with_body;
        const HeaderList& of(const Exchange& exchange) const;
    };
    RequestHeaders authorized_headers_;
    RequestHeaders anonymous_headers_;  // a redirect's target gets no Authorization header
    // Outlives the transfers, which may still hold a write's handle that uses it.
    ShareHandle tls_sessions_;  // so that a fresh connection resumes an earlier TLS session
    TransferLoop transfers_;
    NameLookup names_;
    KeptConnection kept_;
    std::string checked_url_;               // the last URL that passed the checks, so that a repeat skips them
    std::optional<HostName> checked_host_;  // its host name, none for an address
    std::mutex mutex_;                      // calls are not meant to overlap; this makes sure they cannot
};

}  // namespace corvantis::restapi
