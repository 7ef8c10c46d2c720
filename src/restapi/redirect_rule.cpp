/*
 * Decides whether a reply leads to another request, and to which URL. next_read handles reads and
 * never fails: a redirect it can't follow simply leaves the reply as the final one. Writes pass a
 * row of checks in next_hop, and the first that fails returns a RefusedRedirect with the Location
 * as received.
 */
#include "restapi/redirect_rule.hpp"

#include "restapi/url_check.hpp"

namespace corvantis::restapi {
namespace {

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::expected<std::optional<NextHop>, RefusedRedirect> refuse(const std::optional<std::string>& location,
                                                              std::string reason) {
    return std::unexpected(RefusedRedirect{location, std::move(reason)});
}

std::optional<NextHop> next_read(long status, const std::string& url, const std::optional<std::string>& location) {
    if (!is_followed_redirect(status) || !location) return std::nullopt;
    auto target = redirect_target(url, *location);
    if (!target) return std::nullopt;
    // 304 to 306 were turned away above, so this is true for 301, 302 and 303 alone.
    return NextHop{std::move(*target), status <= 303};
}

}  // namespace

std::expected<std::optional<NextHop>, RefusedRedirect> next_hop(bool write, long status, const std::string& url,
                                                                const std::optional<std::string>& location) {
    if (!write) return next_read(status, url, location);
    if (status < 300 || status >= 400) return std::nullopt;
    if (status != 307 && status != 308) return refuse(location, "a write is only redirected by 307 or 308");
    if (!location) return refuse(location, "no Location to follow");
    auto target = redirect_target(url, *location);
    if (!target) return refuse(location, "the Location is not a URL");
    // Only leaving https is refused; a write already on http may go to either scheme.
    if (is_https(url) && !is_https(*target)) return refuse(location, "a write is not sent from https to http");
    return NextHop{std::move(*target), false};
}

}  // namespace corvantis::restapi
