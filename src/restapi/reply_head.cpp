/*
 * Gathers the reason, Location and keep-alive time from a reply's header lines. `take` wants one
 * line per call and tells a status line, a blank line and a field apart. Once it returns
 * EndOfHead, `end` supplies the status code, which settles whether the head is complete or an
 * interim one.
 */
#include "restapi/reply_head.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvantis::restapi {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    // Line ends go too, so a bare "\r\n" becomes empty, which `take` reads as the end of the head.
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "timeout=5, max=100" -> 5 s; a number too large for the clock is the longest we keep.
std::optional<std::chrono::seconds> keep_alive_timeout(std::string_view value) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view parameter = trimmed(value.substr(0, comma));
        // Cut off before the checks below, so that each `continue` still moves towards the empty
        // value that ends the loop.
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || !same_name(trimmed(parameter.substr(0, equals)), "timeout")) continue;
        const std::string_view number = trimmed(parameter.substr(equals + 1));
        // from_chars alone would accept "-5" and read "5s" as 5.
        if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        long seconds = 0;
        const auto parsed = std::from_chars(number.data(), number.data() + number.size(), seconds);
        // On overflow from_chars leaves `seconds` at 0, so the error code has to be tested as
        // well; 7200 parses and is cut to 3600 by the second test.
        if (parsed.ec == std::errc::result_out_of_range || seconds > ReplyHead::longest_keep_alive.count())
            return ReplyHead::longest_keep_alive;
        return std::chrono::seconds(seconds);
    }
    return std::nullopt;
}

// "HTTP/1.1  500 Internal Server Error" -> "Internal Server Error": the words after the code.
std::string_view reason_phrase(std::string_view status_line) {
    // Without a space, find returns npos, which substr would throw on; the size gives an empty
    // reason instead.
    auto rest = status_line.substr(std::min(status_line.find(' '), status_line.size()));
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    rest.remove_prefix(std::min(rest.find_first_of(" \t"), rest.size()));
    if (!rest.empty()) rest.remove_prefix(1);
    return rest;
}

}  // namespace

ReplyHead::Line ReplyHead::take(std::string_view line) {
    size += line.size();
    if (size > max_size) {
        too_large = true;
        return Line::TooLarge;
    }
    line = trimmed(line);
    if (line.starts_with("HTTP/")) {
        const std::size_t so_far = size;
        *this = ReplyHead();
        // The count survives the reset, so max_size covers interim and final heads together: 60
        // KiB followed by 60 KiB is too large.
        size = so_far;
        reason = reason_phrase(line);
        return Line::Taken;
    }
    if (line.empty()) return Line::EndOfHead;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Line::Taken;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_name(name, "Location")) {
        // The last Location wins, and an empty one clears an earlier value.
        location = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (same_name(name, "Keep-Alive")) {
        // A second header without a time-out leaves the first one's standing.
        if (auto timeout = keep_alive_timeout(value)) keep_alive = timeout;
    }
    return Line::Taken;
}

void ReplyHead::end(long code) {
    status = code;
    // TransferLoop::run may end a write as soon as this is true, so a 100 must leave it false.
    complete = code < 100 || code >= 200;
}

}  // namespace corvantis::restapi
