#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "restapi/http_error.hpp"

namespace corvantis::restapi {

// The next request of a redirect chain.
struct NextHop {
    std::string url;
    bool as_get_without_body = false;  // 301, 302 and 303 on a read
};

// What follows a reply with `status` and `location` to a request for `url`:
// - reads follow 301, 302, 303, 307 and 308 (the first three as a GET) and take anything else;
// - writes follow 307 and 308 with method and body, but never from https to http; any other
//   3xx fails them, since an alarm counts as delivered only on a 2xx.
// None: the reply is the final one.
std::expected<std::optional<NextHop>, RefusedRedirect> next_hop(bool write, long status, const std::string& url,
                                                                const std::optional<std::string>& location);

}  // namespace corvantis::restapi
