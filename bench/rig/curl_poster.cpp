/*
 * Prepares one libcurl handle in the constructor and performs the same POST with it on each call
 * of post(), so the set-up cost is paid once. The URL, body and header list are members because
 * the handle goes on using them between calls.
 */
#include "rig/curl_poster.hpp"

#include <curl/curl.h>

#include <stdexcept>

#include "rig/service_process.hpp"

namespace corvantis::bench {
namespace {

// Returning the full byte count tells libcurl that the data was consumed; any other count would
// end the transfer with a write error.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

}  // namespace

CurlPoster::CurlPoster(std::string url, std::string body)
    : url_(std::move(url)), body_(std::move(body)) {
    CURL* handle = curl_easy_init();
    if (!handle)
        throw std::runtime_error("curl_easy_init failed");
    handle_ = handle;
    curl_slist* headers = nullptr;
    // A header name with nothing after the colon makes libcurl leave that header out.
    for (const std::string& header :
         {"Authorization: Bearer " + std::string(BEARER_TOKEN),
          std::string("Content-Type: application/json"), std::string("Expect:")}) {
        headers = curl_slist_append(headers, header.c_str());
    }
    headers_ = headers;
    const std::string agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    // libcurl keeps this pointer without copying the bytes, so body_ must stay unchanged while the
    // handle is in use.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
}

CurlPoster::~CurlPoster() {
    // The handle goes first, since it still refers to the header list.
    curl_easy_cleanup(static_cast<CURL*>(handle_));
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

void CurlPoster::post() {
    CURL* handle = static_cast<CURL*>(handle_);
    if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK)
        throw std::runtime_error(std::string("direct POST failed: ") + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        throw std::runtime_error("direct POST answered " + std::to_string(status));
}

}  // namespace corvantis::bench
