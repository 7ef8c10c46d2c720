#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "restapi/body_buffer.hpp"
#include "restapi/reply_head.hpp"

namespace corvantis::restapi {

// One request of a redirect chain and what came back for it, filled by libcurl's callbacks.
struct Hop {
    // A body larger than this, after decompression, fails the call.
    static constexpr std::size_t max_body_size = std::size_t{64} << 20;

    CURL* handle = nullptr;  // the transfer's, whose reading of the status line is taken
    bool keep_body = false;  // only a read wants the body

    CURLcode code = CURLE_OK;
    std::string error;  // libcurl's error buffer, or the description of `code`
    ReplyHead head;
    bool cut_short = false;  // a write's head was in; its body was not waited for
    bool stopped = false;    // a stop request ended it
    bool body_too_large = false;
    BodyBuffer body{max_body_size};

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
};

}  // namespace corvantis::restapi
