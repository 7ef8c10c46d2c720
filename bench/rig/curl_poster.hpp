#pragma once

#include <string>

namespace corvantis::bench {

// POSTs one JSON body again and again with one libcurl easy handle, so that the connection is
// kept alive, set up as the service's REST client is (HTTP/1.1, no proxy, gzip accepted, a
// bearer token, no "Expect"): the same request on the wire, without the service around it.
class CurlPoster {
  public:
    CurlPoster(std::string url, std::string body);
    ~CurlPoster();
    CurlPoster(const CurlPoster&) = delete;
    CurlPoster& operator=(const CurlPoster&) = delete;

    // Fails unless the answer is 200.
    void post();

  private:
    std::string url_;
    std::string body_;
    void* handle_ = nullptr;   // CURL*
    void* headers_ = nullptr;  // curl_slist*
};

}  // namespace corvantis::bench
