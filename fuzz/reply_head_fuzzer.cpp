// Reply heads as a server sends them, read line by line, and the redirect targets they name.
// The input: two bytes for the status code libcurl read, then the head's lines, each ended by
// "\n"; the Location found is taken relative to a fixed request URL.
// Checked beyond "no crash":
// - the head never grows past its bound by more than the line that crossed it;
// - a Keep-Alive time lies between 0 and the longest one kept;
// - a Location is never empty, and a reason is never longer than the status line it came from;
// - a head that ended is complete unless its status is interim (1xx);
// - a redirect target, when there is one, is an absolute URL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "restapi/reply_head.hpp"
#include "restapi/url_check.hpp"

namespace {

using corvantis::fuzz::require;
using corvantis::restapi::ReplyHead;

void check_line(ReplyHead& head, std::string_view line, long code) {
    const std::size_t before = head.size;
    const auto taken = head.take(line);
    require(head.size <= ReplyHead::max_size + line.size(), "the head stays within its bound");
    if (taken == ReplyHead::Line::TooLarge) {
        require(head.too_large && before + line.size() > ReplyHead::max_size, "too large only past the bound");
        return;
    }
    if (taken == ReplyHead::Line::EndOfHead) {
        head.end(code);
        require(head.complete == (code < 100 || code >= 200), "only an interim head leaves the head open");
    }
    if (line.starts_with("HTTP/")) require(head.reason.size() <= line.size(), "a reason comes from its line");
    if (head.keep_alive) {
        require(head.keep_alive->count() >= 0 && *head.keep_alive <= ReplyHead::longest_keep_alive,
                "a Keep-Alive time is bounded");
    }
    if (head.location) require(!head.location->empty(), "a Location is never empty");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const long code = data[0] * 256 + data[1];
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    ReplyHead head;
    while (!rest.empty() && !head.too_large) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        check_line(head, line, code);
    }
    if (head.location) {
        const auto target = corvantis::restapi::redirect_target("https://api.example.com/v1/Alarm", *head.location);
        if (target) require(target->find("://") != std::string::npos, "a redirect target is absolute");
    }
    return 0;
}
