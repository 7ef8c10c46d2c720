/*
 * Ties libcurl objects to their cleanup calls through unique_ptr, so an early return frees them
 * too.
 */
#pragma once

#include <curl/curl.h>

#include <memory>

namespace corvantis::restapi {

// Owning handles of libcurl objects, released by their own cleanup call.
struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareCleanup {
    // libcurl refuses to free a share still in use, so the easy handles attached to it must go
    // first.
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct HeaderListCleanup {
    // Frees the whole chain. libcurl does not copy a list set as an option, so it must outlive the
    // transfer.
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

}  // namespace corvantis::restapi
