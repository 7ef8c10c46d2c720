#include "restapi/http_agent.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <type_traits>

#include "restapi/masked_url.hpp"

#include "platform/tls_options.hpp"

namespace corvantis::restapi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long connect_timeout_ms = 5000;
// Front ends close idle connections after 1 s at the least; a connection idle for longer than
// this is not reused, so no request meets a connection that the server is closing.
constexpr auto max_idle_reuse = std::chrono::milliseconds(300);
constexpr int max_poll_ms = 1000;
constexpr std::string_view stopped_text = "stopped: the service is shutting down";
constexpr auto exchange_timeout = std::chrono::milliseconds(5000);
constexpr int max_redirects = 5;
constexpr std::size_t max_body_size = 256u << 20;
constexpr std::string_view timed_out_text = "timed out reading response";

// curl_global_init is not thread-safe: run it once, before the first handle.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// "libcurl/7.88.1": the HTTP client's own name and version.
std::string user_agent() {
    return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT: return true;
        default: return false;
    }
}

TransportError transport(TransportKind kind, std::optional<std::string> message, std::optional<std::string> url,
                         std::optional<std::string> source) {
    return TransportError{kind, std::move(message), std::move(url), std::move(source)};
}

// The URL checks of the original client, made before libcurl sees the URL: "" and
// "/Locations" are "Bad URL", "ftp://host/Locations" is "Unknown Scheme".
std::optional<TransportError> check_url(const std::string& url) {
    const std::size_t colon = url.find(':');
    const bool has_scheme = colon != std::string::npos && colon > 0 &&
                            std::isalpha(static_cast<unsigned char>(url[0])) &&
                            std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                            });
    if (!has_scheme)
        return transport(TransportKind::InvalidUrl, std::nullopt, std::nullopt, "relative URL without a base");

    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return transport(TransportKind::InvalidUrl, std::nullopt, std::nullopt, "out of memory");
    if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
        return transport(TransportKind::InvalidUrl, std::nullopt, std::nullopt, curl_url_strerror(rc));
    }
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") {
        return transport(TransportKind::UnknownScheme, "unknown scheme '" + scheme + "'", url, std::nullopt);
    }
    return std::nullopt;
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

// The result of the finished transfer, if it has finished.
std::optional<CURLcode> finished(CURLM* multi) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return std::nullopt;
}

// Where the headers of a request with or without the Authorization header and a body are kept.
std::size_t header_index(bool authorize, bool body) {
    return (authorize ? 2 : 0) + (body ? 1 : 0);
}

// Adds a header; a list that cannot grow stays as it was.
curl_slist* append(curl_slist* list, const std::string& header) {
    curl_slist* grown = curl_slist_append(list, header.c_str());
    return grown ? grown : list;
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

// What came back for one request.
struct HttpAgent::Hop {
    CURLcode code = CURLE_OK;
    std::string error;           // libcurl's error buffer, or the description of `code`
    long status = 0;             // of the last status line seen
    std::string reason;          // its reason phrase: "Not Found"
    bool head_complete = false;  // the final head arrived whole (the body may still fail)
    bool keep_body = false;
    bool cut_short = false;  // a write's head was in; its body was not waited for
    bool stopped = false;    // a stop request ended it
    bool body_too_large = false;
    std::optional<std::string> redirect_to;
    std::string body;

    // "HTTP/1.1 404 Not Found": every status line starts a new head (a 100 Continue, say).
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& hop = *static_cast<Hop*>(user);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            hop.head_complete = false;
            hop.status = 0;
            hop.reason.clear();
            const std::size_t code_start = line.find(' ');
            if (code_start != std::string_view::npos) {
                const std::string_view rest = line.substr(code_start + 1);
                const std::size_t reason_start = rest.find(' ');
                for (const char c : rest.substr(0, reason_start)) {
                    if (c < '0' || c > '9') break;
                    hop.status = hop.status * 10 + (c - '0');
                }
                if (reason_start != std::string_view::npos) hop.reason = rest.substr(reason_start + 1);
            }
        } else if (line.empty() && (hop.status < 100 || hop.status >= 200)) {
            hop.head_complete = true;
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& hop = *static_cast<Hop*>(user);
        if (!hop.keep_body) return size * count;
        if (hop.body.size() + size * count > max_body_size) {
            hop.body_too_large = true;
            return 0;
        }
        hop.body.append(data, size * count);
        return size * count;
    }
};

HttpAgent::HttpAgent(std::string authorization, platform::StopRequest& stop)
    : authorization_header_("Authorization: " + std::move(authorization)), stop_(stop) {
    if (!curl_ready()) return;
    CURLM* multi = curl_multi_init();
    CURL* handle = curl_easy_init();
    if (!multi || !handle) {
        curl_easy_cleanup(handle);
        curl_multi_cleanup(multi);
        return;
    }
    multi_ = multi;
    handle_ = handle;
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);  // the one connection of the REST API
    waker_ = stop_.add_waker([multi] { curl_multi_wakeup(multi); });
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, platform::tls_options());
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent().c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Hop::on_body);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &SendGuard::on_send);
    for (const bool authorize : {false, true}) {
        for (const bool body : {false, true}) {
            curl_slist* list = authorize ? append(nullptr, authorization_header_) : nullptr;
            if (body) list = append(list, "Content-Type: application/json");
            list = append(list, "Expect:");  // no waiting for "100 Continue" before a large body
            header_lists_[header_index(authorize, body)] = list;
        }
    }
}

HttpAgent::~HttpAgent() {
    if (!multi_) return;
    stop_.remove_waker(waker_);
    curl_easy_cleanup(static_cast<CURL*>(handle_));
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
    for (void* list : header_lists_) curl_slist_free_all(static_cast<curl_slist*>(list));
}

// Drives the transfer until it is over, a write's head is in, or a stop request comes.
void HttpAgent::run_transfer(Hop& hop) {
    CURLM* multi = static_cast<CURLM*>(multi_);
    CURL* handle = static_cast<CURL*>(handle_);
    if (const CURLMcode added = curl_multi_add_handle(multi, handle); added != CURLM_OK) {
        hop.code = CURLE_FAILED_INIT;
        hop.error = curl_multi_strerror(added);
        return;
    }
    while (true) {
        int running = 0;
        curl_multi_perform(multi, &running);
        if (const auto result = finished(multi)) {
            hop.code = *result;
            break;
        }
        if (stop_.requested()) {
            hop.stopped = true;
            break;
        }
        if (hop.head_complete && !hop.keep_body) {
            hop.cut_short = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, max_poll_ms, nullptr);
    }
    // Removing an unfinished transfer closes its connection: it is never reused half-read.
    curl_multi_remove_handle(multi, handle);
}

HttpAgent::Hop HttpAgent::perform(const Exchange& exchange) {
    CURL* handle = static_cast<CURL*>(handle_);
    Hop hop;
    hop.keep_body = exchange.keep_body;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, exchange.url.c_str());
    // Only GET, PUT and DELETE are idempotent: libcurl may send them once more when a reused
    // connection dies before the reply. The body goes in the same send as the head.
    SendGuard guard{exchange.method != "POST"};
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &guard);
    if (exchange.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body->data());
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // POST with a body and GET without one are libcurl's own methods; PUT and DELETE are named.
    const bool own_method = exchange.method == (exchange.body ? "POST" : "GET");
    const std::string method(exchange.method);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, own_method ? nullptr : method.c_str());
    curl_easy_setopt(
        handle, CURLOPT_HTTPHEADER,
        static_cast<curl_slist*>(header_lists_[header_index(exchange.authorize, exchange.body != nullptr)]));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, exchange.timeout_ms);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    const bool idle_too_long = !idle_since_ || Clock::now() - *idle_since_ > max_idle_reuse;
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, idle_too_long ? 1L : 0L);

    run_transfer(hop);
    idle_since_.reset();
    if (hop.code == CURLE_OK && !hop.cut_short && !hop.stopped) idle_since_ = Clock::now();

    // Nothing of this call may outlive it in the handle.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);

    if (guard.refused()) hop.error = "the connection closed before the reply; a POST is not sent twice";
    if (hop.error.empty()) hop.error = error[0] ? error : curl_easy_strerror(hop.code);
    if (hop.body_too_large) hop.error = "reply body larger than " + std::to_string(max_body_size) + " bytes";
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) hop.status = status;
    char* redirect = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) hop.redirect_to = redirect;
    return hop;
}

namespace {

// The failure of an exchange before a final head arrived, by libcurl's code.
TransportError transport_failure(CURLcode code, const std::string& error, bool status_seen, const std::string& url) {
    const std::string connect_error = "Connect error";
    switch (code) {
        case CURLE_URL_MALFORMAT: return transport(TransportKind::InvalidUrl, std::nullopt, url, error);
        case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme is known good: a garbled status line
            return transport(TransportKind::BadStatus, std::nullopt, url, error);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return transport(TransportKind::Dns, std::nullopt, url, error);
        case CURLE_COULDNT_CONNECT: return transport(TransportKind::ConnectionFailed, connect_error, url, error);
        case CURLE_WEIRD_SERVER_REPLY:
            return transport(status_seen ? TransportKind::BadHeader : TransportKind::BadStatus, std::nullopt, url,
                             error);
        case CURLE_OPERATION_TIMEDOUT:
            // The same code for every phase; libcurl's text tells which.
            if (error.starts_with("Resolving timed out"))
                return transport(TransportKind::Dns, std::nullopt, url, error);
            if (error.starts_with("Connection timed out")) {
                return transport(TransportKind::ConnectionFailed, connect_error, url, error);
            }
            return transport(TransportKind::Io, error, url, std::string(timed_out_text));
        default:
            if (is_tls_failure(code)) {
                return transport(TransportKind::ConnectionFailed, "tls connection init failed", url, error);
            }
            return transport(TransportKind::Io, std::nullopt, url, error);
    }
}

// Masks the password of every URL in the outcome, so that no log line shows it.
void mask_urls(Response& response) {
    response.url = masked_url(response.url);
}

void mask_urls(HttpError& error) {
    std::visit(
        [](auto& e) {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, StatusError>) {
                mask_urls(e.response);
                if (e.redirected_from) e.redirected_from = masked_url(*e.redirected_from);
            } else if (e.url) {
                e.url = masked_url(*e.url);
            }
        },
        error.value());
}

}  // namespace

std::expected<Reply, HttpError> HttpAgent::send(std::string_view method, const std::string& url,
                                                const std::string* body, bool keep_body) {
    std::lock_guard lock(mutex_);
    auto outcome = follow(method, url, body, keep_body);
    if (outcome) {
        mask_urls(outcome->response);
    } else {
        mask_urls(outcome.error());
    }
    return outcome;
}

std::expected<Reply, HttpError> HttpAgent::follow(std::string_view method, const std::string& url,
                                                  const std::string* body, bool keep_body) {
    const auto deadline = Clock::now() + exchange_timeout;
    std::string current = url;
    int redirects = 0;
    while (true) {
        if (current != checked_url_) {
            if (auto invalid = check_url(current)) return std::unexpected(HttpError(std::move(*invalid)));
            checked_url_ = current;
        }
        if (!handle_) {
            return std::unexpected(
                HttpError(transport(TransportKind::Io, std::nullopt, current, "libcurl failed to start")));
        }
        if (stop_.requested()) {
            return std::unexpected(
                HttpError(transport(TransportKind::Io, std::nullopt, current, std::string(stopped_text))));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        Hop hop = perform(
            {method, current, body, redirects == 0, keep_body, std::max<long>(1, static_cast<long>(left.count()))});
        if (hop.stopped) {
            return std::unexpected(
                HttpError(transport(TransportKind::Io, std::nullopt, current, std::string(stopped_text))));
        }
        // A failure after the whole head arrived is a failure of the body, which only a read minds.
        if (hop.code != CURLE_OK && !hop.head_complete) {
            return std::unexpected(HttpError(transport_failure(hop.code, hop.error, hop.status != 0, current)));
        }
        if (is_redirect(hop.status) && hop.redirect_to) {
            if (redirects == max_redirects) {
                return std::unexpected(
                    HttpError(transport(TransportKind::TooManyRedirects, std::nullopt, current, std::nullopt)));
            }
            ++redirects;
            if (hop.status <= 303) {  // 301, 302 and 303 go on as a GET without a body
                if (method != "HEAD") method = "GET";
                body = nullptr;
            }
            current = std::move(*hop.redirect_to);
            continue;
        }
        Response response{static_cast<std::uint16_t>(hop.status), std::move(hop.reason), current};
        if (hop.status >= 400) {
            std::optional<std::string> first;
            if (redirects > 0) first = url;
            return std::unexpected(HttpError(StatusError{response.status, std::move(response), std::move(first)}));
        }
        Reply reply{std::move(response), std::move(hop.body), std::nullopt};
        if (hop.code != CURLE_OK) {
            reply.body_failure = Reply::BodyFailure{hop.code == CURLE_OPERATION_TIMEDOUT, hop.error};
        }
        return reply;
    }
}

}  // namespace corvantis::restapi
