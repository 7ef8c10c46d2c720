#include "restapi/http_agent.hpp"

#include <algorithm>
#include <array>

#include "platform/tls_options.hpp"
#include "restapi/loggable_outcome.hpp"
#include "restapi/redirect_rule.hpp"
#include "restapi/transport_failure.hpp"
#include "restapi/url_check.hpp"

namespace corvantis::restapi {
namespace {

constexpr long connect_timeout_ms = 5000;
constexpr auto exchange_timeout = std::chrono::milliseconds(5000);
constexpr int max_redirects = 5;
constexpr std::string_view stopped_text = "stopped: the service is shutting down";

// curl_global_init is not thread-safe: run it once, before the first handle.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// "libcurl/7.88.1": the HTTP client's own name and version.
std::string user_agent() {
    return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

// Lets a transfer's request go on the wire once; libcurl asks again before it re-sends on a fresh
// connection after a reused one died, which only an idempotent request may do.
struct SendGuard {
    bool may_repeat = false;
    int sends = 0;

    static int on_send(void* user, char*, char*, int, int) {
        auto& guard = *static_cast<SendGuard*>(user);
        ++guard.sends;
        return guard.sends == 1 || guard.may_repeat ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }
    bool refused() const { return sends > 1 && !may_repeat; }
};

HeaderList request_headers(const std::string& authorization, bool authorize, bool body) {
    HeaderList list;
    for (const std::string& header : std::array<std::string, 3>{
             authorize ? "Authorization: " + authorization : "", body ? "Content-Type: application/json" : "",
             std::string("Expect:")}) {  // no waiting for "100 Continue" before a large body
        if (header.empty()) continue;
        curl_slist* grown = curl_slist_append(list.get(), header.c_str());
        if (!grown) return list;  // a list that cannot grow stays as it was
        list.release();
        list.reset(grown);
    }
    return list;
}

HttpError stopped(const std::string& url) {
    return TransportError{TransportKind::Io, std::nullopt, url, std::string(stopped_text)};
}

}  // namespace

// One request of a redirect chain.
struct HttpAgent::Exchange {
    std::string_view method;
    const std::string& url;
    const std::string* body;
    bool authorize;
    bool keep_body;
    long timeout_ms;
};

HttpAgent::HttpAgent(std::string authorization, platform::StopRequest& stop)
    : stop_(stop), transfers_(stop), handle_(curl_ready() ? curl_easy_init() : nullptr) {
    if (!handle_ || !transfers_.ready()) return;
    for (const bool authorize : {false, true}) {
        for (const bool body : {false, true})
            headers_[authorize][body] = request_headers(authorization, authorize, body);
    }
    CURL* handle = handle_.get();
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A name look-up that hangs is left to end on its own thread instead of holding up the call.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    platform::set_tls_options(handle);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent().c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Hop::on_body);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &SendGuard::on_send);
}

void HttpAgent::set_request(const Exchange& exchange) {
    CURL* handle = handle_.get();
    curl_easy_setopt(handle, CURLOPT_URL, exchange.url.c_str());
    if (exchange.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body->data());
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // POST with a body and GET without one are libcurl's own methods; PUT and DELETE are named.
    const bool own_method = exchange.method == (exchange.body ? "POST" : "GET");
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, own_method ? nullptr : std::string(exchange.method).c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_[exchange.authorize][exchange.body != nullptr].get());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, exchange.timeout_ms);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, kept_.ended() ? 1L : 0L);
}

// Nothing of one call may outlive it in the handle.
void HttpAgent::clear_request() {
    CURL* handle = handle_.get();
    for (const CURLoption option : {CURLOPT_HTTPHEADER, CURLOPT_ERRORBUFFER, CURLOPT_PREREQDATA, CURLOPT_POSTFIELDS,
                                    CURLOPT_CUSTOMREQUEST, CURLOPT_HEADERDATA, CURLOPT_WRITEDATA}) {
        curl_easy_setopt(handle, option, nullptr);
    }
}

Hop HttpAgent::perform(const Exchange& exchange) {
    CURL* handle = handle_.get();
    Hop hop;
    hop.keep_body = exchange.keep_body;
    char error[CURL_ERROR_SIZE] = {};
    // Only GET, PUT and DELETE are idempotent: libcurl may send them once more when a reused
    // connection dies before the reply. The body goes in the same send as the head.
    SendGuard guard{exchange.method != "POST"};
    set_request(exchange);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &guard);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    transfers_.run(handle, hop, kept_);
    clear_request();
    // libcurl's own bound on a header line shows as "Out of memory".
    if (hop.code == CURLE_OUT_OF_MEMORY && !hop.head.complete) hop.head.too_large = true;
    hop.error = failure_text(hop, error, guard.refused());
    return hop;
}

std::expected<Reply, HttpError> HttpAgent::send(std::string_view method, const std::string& url,
                                                const std::string* body, bool keep_body) {
    std::lock_guard lock(mutex_);
    auto outcome = follow(method, url, body, keep_body);
    if (outcome) {
        make_loggable(outcome->response);
    } else {
        make_loggable(outcome.error());
    }
    return outcome;
}

std::expected<Reply, HttpError> HttpAgent::follow(std::string_view method, const std::string& url,
                                                  const std::string* body, bool keep_body) {
    const bool write = method != "GET";
    const auto deadline = Clock::now() + exchange_timeout;
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        if (current != checked_url_) {
            if (auto invalid = check_url(current)) return std::unexpected(HttpError(std::move(*invalid)));
            checked_url_ = current;
        }
        if (!handle_ || !transfers_.ready()) {
            return std::unexpected(HttpError(
                TransportError{TransportKind::Io, std::nullopt, current, std::string("libcurl failed to start")}));
        }
        if (stop_.requested()) return std::unexpected(stopped(current));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        Hop hop = perform(
            {method, current, body, redirects == 0, keep_body, std::max<long>(1, static_cast<long>(left.count()))});
        if (hop.stopped) return std::unexpected(stopped(current));
        // A failure after the whole head arrived is a failure of the body, which only a read minds.
        if (hop.code != CURLE_OK && !hop.head.complete)
            return std::unexpected(HttpError(transport_failure(hop, current)));

        const auto status = static_cast<std::uint16_t>(hop.head.status);
        Response response{status, std::move(hop.head.reason), current};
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
