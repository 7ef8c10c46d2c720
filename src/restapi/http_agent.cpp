#include "restapi/http_agent.hpp"

#include <algorithm>
#include <array>

#include "platform/net/tls_options.hpp"
#include "restapi/loggable_outcome.hpp"
#include "restapi/redirect_rule.hpp"
#include "restapi/send_guard.hpp"
#include "restapi/transport_failure.hpp"

namespace corvantis::restapi {
namespace {

constexpr long connect_timeout_ms = 5000;
constexpr auto exchange_timeout = std::chrono::milliseconds(5000);
// A redirect is not followed with less time left than this: a write sent then could reach the
// platform after its caller was told it failed.
constexpr auto least_time_for_a_hop = std::chrono::milliseconds(500);
// A kept connection lives as long as its server keeps it (its close or its Keep-Alive time is
// looked for before each request), not by libcurl's clock of 118 s.
constexpr long kept_connection_age_secs = 365L * 24 * 3600;
constexpr int max_redirects = 5;

// curl_global_init is not thread-safe: run it once, before the first handle.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// "libcurl/7.88.1": the HTTP client's own name and version.
std::string user_agent() {
    return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

// A list of headers or resolve entries; one that cannot grow stays as it was.
HeaderList string_list(std::initializer_list<std::string> entries) {
    HeaderList list;
    for (const std::string& entry : entries) {
        if (entry.empty()) continue;
        curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
        if (!grown) return list;
        list.release();
        list.reset(grown);
    }
    return list;
}

HeaderList request_headers(const std::string& authorization, bool authorize, bool body) {
    return string_list({authorize ? "Authorization: " + authorization : "",
                        body ? "Content-Type: application/json" : "",
                        "Expect:"});  // no waiting for "100 Continue" before a large body
}

ShareHandle tls_session_share() {
    ShareHandle share(curl_share_init());
    if (share) curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return share;
}

HttpError stopped(const std::string& url) {
    return TransportError{TransportKind::Io, std::nullopt, url, std::string(platform::stopped_text)};
}

HttpError failed_to_start(const std::string& url) {
    return TransportError{TransportKind::Io, std::nullopt, url, std::string("libcurl failed to start")};
}

}  // namespace

// One request of a redirect chain.
struct HttpAgent::Exchange {
    std::string_view method;
    const std::string& url;
    const std::string* body;
    bool authorize;
    bool keep_body;
    OnStop on_stop;
};

HttpAgent::HttpAgent(std::string authorization, platform::StopRequest& stop)
    : stop_(stop),
      user_agent_(curl_ready() ? user_agent() : std::string()),
      authorized_headers_{request_headers(authorization, true, false), request_headers(authorization, true, true)},
      anonymous_headers_{request_headers(authorization, false, false), request_headers(authorization, false, true)},
      tls_sessions_(tls_session_share()),
      transfers_(stop),
      names_(stop) {}

const HeaderList& HttpAgent::RequestHeaders::of(const Exchange& exchange) const {
    return exchange.body ? with_body : without_body;
}

// Nothing of an earlier call (options, error buffer, libcurl's count of connections that died
// under it) can reach this one.
EasyHandle HttpAgent::new_handle(const Exchange& exchange, const HeaderList& resolve, long timeout_ms) {
    EasyHandle easy(curl_easy_init());
    CURL* handle = easy.get();
    if (!handle) return easy;
    curl_easy_setopt(handle, CURLOPT_SHARE, tls_sessions_.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    platform::set_tls_options(handle);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, kept_connection_age_secs);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Hop::on_body);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &SendGuard::on_send);
    if (resolve) curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());

    curl_easy_setopt(handle, CURLOPT_URL, exchange.url.c_str());
    if (exchange.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body->data());
    }
    // POST with a body and GET without one are libcurl's own methods; PUT and DELETE are named.
    if (exchange.method != (exchange.body ? "POST" : "GET"))
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, std::string(exchange.method).c_str());
    const RequestHeaders& headers = exchange.authorize ? authorized_headers_ : anonymous_headers_;
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.of(exchange).get());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, kept_.ended() ? 1L : 0L);
    return easy;
}

std::expected<std::unique_ptr<Transfer>, HttpError> HttpAgent::perform(const Exchange& exchange,
                                                                       Clock::time_point deadline) {
    transfers_.settle(kept_);
    auto transfer = std::make_unique<Transfer>();
    // The addresses of the checked URL's host, looked up here so that a look-up that hangs can be
    // left behind.
    if (const auto& host = checked_host_) {
        auto addresses = names_.addresses(host->name, deadline);
        if (stop_.requested()) return std::unexpected(stopped(exchange.url));
        if (!addresses)
            return std::unexpected(HttpError(
                TransportError{TransportKind::Dns, std::nullopt, exchange.url, std::move(addresses.error())}));
        transfer->resolve = string_list({host->name + ":" + host->port + ":" + *addresses});
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    transfer->handle = new_handle(exchange, transfer->resolve, std::max<long>(1, static_cast<long>(left.count())));
    if (!transfer->handle) return std::unexpected(failed_to_start(exchange.url));

    CURL* handle = transfer->handle.get();
    Hop& hop = transfer->hop;
    hop.handle = handle;
    hop.keep_body = exchange.keep_body;
    // Only GET, PUT and DELETE are idempotent: libcurl may send them once more when a reused
    // connection dies before the reply. The body goes in the same send as the head.
    transfer->guard = SendGuard{exchange.method != "POST", exchange.on_stop == OnStop::FinishOnceSent};
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer->guard);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer->error.data());
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    transfers_.run(*transfer, kept_);
    // A head cut short still tells whether its status line was read: a bad header, or a bad status.
    if (!hop.head.complete) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &hop.head.status);
    // libcurl's own bound on a header line shows as "Out of memory".
    if (hop.code == CURLE_OUT_OF_MEMORY && !hop.head.complete) hop.head.too_large = true;
    hop.error = failure_text(hop, transfer->error.data(), transfer->guard.refused());
    return transfer;
}

void HttpAgent::done_with(std::unique_ptr<Transfer> transfer, Clock::time_point deadline) {
    if (transfer->hop.cut_short) transfers_.keep_reading(std::move(transfer), deadline);
}

std::expected<Reply, HttpError> HttpAgent::send(std::string_view method, const std::string& url,
                                                const std::string* body, bool keep_body, OnStop on_stop) {
    std::lock_guard lock(mutex_);
    auto outcome = follow(method, url, body, keep_body, on_stop);
    if (outcome) {
        make_loggable(outcome->response);
    } else {
        make_loggable(outcome.error());
    }
    return outcome;
}

std::expected<Reply, HttpError> HttpAgent::follow(std::string_view method, const std::string& url,
                                                  const std::string* body, bool keep_body, OnStop on_stop) {
    const bool write = method != "GET";
    const auto deadline = Clock::now() + exchange_timeout;
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        if (current != checked_url_) {
            if (auto invalid = check_url(current)) return std::unexpected(HttpError(std::move(*invalid)));
            checked_url_ = current;
            checked_host_ = host_name(current);
        }
        if (!tls_sessions_ || !transfers_.ready()) return std::unexpected(failed_to_start(current));
        if (stop_.requested()) return std::unexpected(stopped(current));
        if (redirects > 0 && deadline - Clock::now() < least_time_for_a_hop) {
            return std::unexpected(HttpError(TransportError{
                TransportKind::Io, "the call's time ran out before the redirect to " + current + " could be followed",
                current, std::string("timed out reading response")}));
        }
        auto transfer = perform({method, current, body, redirects == 0, keep_body, on_stop}, deadline);
        if (!transfer) return std::unexpected(std::move(transfer.error()));
        Hop& hop = (*transfer)->hop;
        // However the hop ends, a write's body still coming is read before the next request.
        struct Done {
            HttpAgent& agent;
            std::expected<std::unique_ptr<Transfer>, HttpError>& transfer;
            Clock::time_point deadline;
            ~Done() { agent.done_with(std::move(*transfer), deadline); }
        } done{*this, transfer, deadline};
        if (hop.stopped) return std::unexpected(stopped(current));
        // A failure after the whole head arrived is a failure of the body, which only a read minds.
        if (hop.code != CURLE_OK && !hop.head.complete)
            return std::unexpected(HttpError(transport_failure(hop, current)));
        if (hop.head.status < 100 || hop.head.status > 599) {
            return std::unexpected(HttpError(TransportError{
                TransportKind::BadStatus, "status code " + std::to_string(hop.head.status) + " is outside 100-599",
                current, std::nullopt}));
        }

        const auto status = static_cast<std::uint16_t>(hop.head.status);
        Response response{status, hop.head.reason, current};
        std::optional<std::string> first;
        if (redirects > 0) first = url;
        auto next = next_hop(write, hop.head.status, current, hop.head.location);
        if (!next) {
            return std::unexpected(
                HttpError(StatusError{status, std::move(response), std::move(first),
                                      std::make_shared<const RefusedRedirect>(std::move(next.error()))}));
        }
        if (*next) {
            if (redirects == max_redirects) {
                return std::unexpected(
                    HttpError(TransportError{TransportKind::TooManyRedirects, std::nullopt, current, std::nullopt}));
            }
            if ((*next)->as_get_without_body) {
                method = "GET";
                body = nullptr;
            }
            current = std::move((*next)->url);
            continue;
        }
        if (status >= 400)
            return std::unexpected(HttpError(StatusError{status, std::move(response), std::move(first), nullptr}));
        Reply reply{std::move(response), std::move(hop.body), std::nullopt};
        if (hop.code != CURLE_OK)
            reply.body_failure = Reply::BodyFailure{hop.code == CURLE_OPERATION_TIMEDOUT, hop.error};
        return reply;
    }
}

}  // namespace corvantis::restapi
