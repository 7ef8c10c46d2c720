/*
 * Feeds header lines and body bytes from libcurl into a Hop, and ends the transfer by returning 0,
 * a short count, when either grows too large.
 */
#include "restapi/hop.hpp"

#include <string_view>

namespace corvantis::restapi {

std::size_t Hop::on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    switch (hop.head.take(std::string_view(data, size * count))) {
        case ReplyHead::Line::TooLarge: return 0;
        case ReplyHead::Line::EndOfHead: {
            // The status code comes from libcurl's own parsing, not from the header text.
            long code = 0;
            curl_easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &code);
            hop.head.end(code);
            break;
        }
        case ReplyHead::Line::Taken: break;
    }
    return size * count;
}

std::size_t Hop::on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    // Unwanted bytes count as taken, so the transfer runs on without storing them.
    if (!hop.keep_body) return size * count;
    if (!hop.body.append(std::string_view(data, size * count))) {
        hop.body_too_large = true;
        return 0;
    }
    return size * count;
}

}  // namespace corvantis::restapi
