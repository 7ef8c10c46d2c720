/*
 * Sorts a failed hop into a TransportKind and chooses the words that explain it. transport_failure
 * goes mainly by libcurl's result code, but looks at the head for an oversized or strange reply
 * and at libcurl's timings for a time-out. failure_text puts this program's own reasons for ending
 * a transfer before libcurl's text.
 */
#include "restapi/transport_failure.hpp"

#include <string_view>

namespace corvantis::restapi {
namespace {

constexpr std::string_view timed_out_text = "timed out reading response";
constexpr std::string_view connect_error = "Connect error";

// Covers failures of the handshake, of certificates and of the local TLS set-up alike;
// transport_failure reports them all as a failed connection.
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

TransportError failure(TransportKind kind, std::optional<std::string> message, const std::string& url,
                       std::string source) {
    return TransportError{kind, std::move(message), url, std::move(source)};
}

// A time-out has the same code in every phase. libcurl's timings tell which one it ended: each
// phase that finished has a time of at least 1 us, one that did not has none. The connection is
// ready for the request, TLS included, at "pre-transfer", whether it is new or reused.
TransportError timed_out(const Hop& hop, const std::string& url) {
    // Zero stands for a phase not finished, so a value that libcurl doesn't fill in counts as that
    // too.
    curl_off_t resolved = 0;
    curl_off_t ready = 0;
    curl_easy_getinfo(hop.handle, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
    curl_easy_getinfo(hop.handle, CURLINFO_PRETRANSFER_TIME_T, &ready);
    // The earliest unfinished phase decides, so the order matters: resolved 1200 and ready 0 is a
    // failed connection, while both above 0 means the time ran out during the exchange itself.
    if (resolved == 0) return failure(TransportKind::Dns, std::nullopt, url, hop.error);
    if (ready == 0) return failure(TransportKind::ConnectionFailed, std::string(connect_error), url, hop.error);
    // Unlike the other cases, hop.error is the message here and the fixed time-out text the
    // source.
    return failure(TransportKind::Io, hop.error, url, std::string(timed_out_text));
}

}  // namespace

TransportError transport_failure(const Hop& hop, const std::string& url) {
    const std::string& error = hop.error;
    // Tested before the code, which for such a hop tells how the transfer was ended and not why;
    // the switch could file it under Io.
    if (hop.head.too_large) return failure(TransportKind::BadHeader, std::nullopt, url, error);
    switch (hop.code) {
        case CURLE_URL_MALFORMAT: return failure(TransportKind::InvalidUrl, std::nullopt, url, error);
        case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme is known good: a garbled status line
            return failure(TransportKind::BadStatus, std::nullopt, url, error);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return failure(TransportKind::Dns, std::nullopt, url, error);
        case CURLE_COULDNT_CONNECT:
            return failure(TransportKind::ConnectionFailed, std::string(connect_error), url, error);
        case CURLE_WEIRD_SERVER_REPLY:
            // ReplyHead starts each head with status 0 and `end` fills it in. Zero therefore puts
            // the trouble in the status line, any other value in what followed it.
            return failure(hop.head.status != 0 ? TransportKind::BadHeader : TransportKind::BadStatus, std::nullopt,
                           url, error);
        case CURLE_OPERATION_TIMEDOUT: return timed_out(hop, url);
        // What is left, such as a failed send or receive or a body cut off, counts as Io.
        default:
            if (is_tls_failure(hop.code))
                return failure(TransportKind::ConnectionFailed, "tls connection init failed", url, error);
            return failure(TransportKind::Io, std::nullopt, url, error);
    }
}

std::string failure_text(const Hop& hop, const char* error_buffer, bool post_refused) {
    // libcurl would only call a send turned down by SendGuard::on_send an abort by a callback, so
    // the real reason comes first.
    if (post_refused) return "the connection closed before the reply; a POST is not sent twice";
    if (hop.body_too_large) return "reply body larger than " + std::to_string(Hop::max_body_size) + " bytes";
    if (hop.head.too_large) return "reply head larger than " + std::to_string(ReplyHead::max_size) + " bytes";
    // libcurl doesn't fill the buffer for every error. It must be non-null and start out empty, as
    // Transfer::error does, or stale text would be shown.
    return error_buffer[0] ? error_buffer : curl_easy_strerror(hop.code);
}

}  // namespace corvantis::restapi
