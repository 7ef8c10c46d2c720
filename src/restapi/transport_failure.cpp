#include "restapi/transport_failure.hpp"

#include <string_view>

namespace corvantis::restapi {
namespace {

constexpr std::string_view timed_out_text = "timed out reading response";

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

}  // namespace

TransportError transport_failure(const Hop& hop, const std::string& url) {
    const std::string connect_error = "Connect error";
    const std::string& error = hop.error;
    if (hop.head.too_large) return failure(TransportKind::BadHeader, std::nullopt, url, error);
    switch (hop.code) {
        case CURLE_URL_MALFORMAT: return failure(TransportKind::InvalidUrl, std::nullopt, url, error);
        case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme is known good: a garbled status line
            return failure(TransportKind::BadStatus, std::nullopt, url, error);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return failure(TransportKind::Dns, std::nullopt, url, error);
        case CURLE_COULDNT_CONNECT: return failure(TransportKind::ConnectionFailed, connect_error, url, error);
        case CURLE_WEIRD_SERVER_REPLY:
            return failure(hop.head.status != 0 ? TransportKind::BadHeader : TransportKind::BadStatus, std::nullopt,
                           url, error);
        case CURLE_OPERATION_TIMEDOUT:
            // The same code for every phase; libcurl's text tells which.
            if (error.starts_with("Resolving timed out")) return failure(TransportKind::Dns, std::nullopt, url, error);
            if (error.starts_with("Connection timed out"))
                return failure(TransportKind::ConnectionFailed, connect_error, url, error);
            return failure(TransportKind::Io, error, url, std::string(timed_out_text));
        default:
            if (is_tls_failure(hop.code))
                return failure(TransportKind::ConnectionFailed, "tls connection init failed", url, error);
            return failure(TransportKind::Io, std::nullopt, url, error);
    }
}

std::string failure_text(const Hop& hop, const char* error_buffer, bool post_refused) {
    if (post_refused) return "the connection closed before the reply; a POST is not sent twice";
    if (hop.body_too_large) return "reply body larger than " + std::to_string(Hop::max_body_size) + " bytes";
    if (hop.head.too_large) return "reply head larger than " + std::to_string(ReplyHead::max_size) + " bytes";
    return error_buffer[0] ? error_buffer : curl_easy_strerror(hop.code);
}

}  // namespace corvantis::restapi
