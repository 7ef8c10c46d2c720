/*
 * Judges and takes apart URLs with libcurl's URL parser, keeping no state between calls. The
 * scheme is read by hand from the text before the first colon, while redirects and host names are
 * left to the parser. Texts that libcurl allocates are copied and freed here, and a URL that does
 * not parse comes back as a value.
 */
#include "restapi/url_check.hpp"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cctype>

#include "restapi/curl_handles.hpp"

namespace corvantis::restapi {
namespace {

// `colon` must come from a passed has_scheme: npos would take the whole URL as the scheme.
std::string lower_scheme(std::string_view url, std::size_t colon) {
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

// The order of the tests matters: npos and 0 are ruled out before url[0] is read and before
// `colon` is used as an iterator offset.
bool has_scheme(std::string_view url, std::size_t colon) {
    return colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
           std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
           });
}

TransportError bad_url(std::string source) {
    return TransportError{TransportKind::InvalidUrl, std::nullopt, std::nullopt, std::move(source)};
}

}  // namespace

std::optional<TransportError> check_url(const std::string& url) {
    const std::size_t colon = url.find(':');
    if (!has_scheme(url, colon)) return bad_url("relative URL without a base");
    const UrlHandle parsed(curl_url());
    if (!parsed) return bad_url("out of memory");
    // The flag lets schemes libcurl does not support through the parse, so that "ftp" or an
    // invented one is reported below as unknown and not as a bad URL.
    if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
        return bad_url(curl_url_strerror(rc));
    }
    const std::string scheme = lower_scheme(url, colon);
    if (scheme != "http" && scheme != "https") {
        return TransportError{TransportKind::UnknownScheme, "unknown scheme '" + scheme + "'", url, std::nullopt};
    }
    return std::nullopt;
}

std::optional<std::string> redirect_target(const std::string& url, const std::string& location) {
    const UrlHandle parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    // Relative to `url` when relative, as a browser reads it.
    if (curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* joined = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) return std::nullopt;
    std::string target(joined);
    curl_free(joined);
    return target;
}

std::optional<HostName> host_name(const std::string& url) {
    const UrlHandle parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    char* port = nullptr;
    std::optional<HostName> found;
    // With CURLU_DEFAULT_PORT a URL without a port yields its scheme's, 443 for https; without the
    // flag the call would fail and no host would be found.
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        asio::error_code not_an_address;
        asio::ip::make_address(host, not_an_address);
        // An error from make_address means a name. An IPv6 host keeps its brackets, which
        // make_address refuses as well, hence the second test.
        if (not_an_address && host[0] != '[') found = HostName{host, port};
    }
    // Reached on success and failure alike; a text that was not fetched is still null, which
    // curl_free accepts.
    curl_free(host);
    curl_free(port);
    return found;
}

bool is_https(std::string_view url) {
    const std::size_t colon = url.find(':');
    return has_scheme(url, colon) && lower_scheme(url, colon) == "https";
}

}  // namespace corvantis::restapi
