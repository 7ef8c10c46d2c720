#include "restapi/reply_head.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvantis::restapi {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "timeout=5, max=100" -> 5 s
std::optional<std::chrono::seconds> keep_alive_timeout(std::string_view value) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view parameter = trimmed(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || !same_name(trimmed(parameter.substr(0, equals)), "timeout")) continue;
        const std::string_view number = trimmed(parameter.substr(equals + 1));
        long seconds = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
        if (error == std::errc() && end == number.data() + number.size() && seconds >= 0)
            return std::chrono::seconds(seconds);
    }
    return std::nullopt;
}

}  // namespace

bool ReplyHead::take(std::string_view line) {
    size += line.size();
    if (size > max_size) {
        too_large = true;
        return false;
    }
    line = trimmed(line);
    if (line.starts_with("HTTP/")) {
        const std::size_t so_far = size;
        *this = ReplyHead();
        size = so_far;
        const std::size_t code_start = line.find(' ');
        if (code_start == std::string_view::npos) return true;
        const std::string_view rest = line.substr(code_start + 1);
        const std::size_t reason_start = rest.find(' ');
        for (const char c : rest.substr(0, reason_start)) {
            if (c < '0' || c > '9') break;
            status = status * 10 + (c - '0');
        }
        if (reason_start != std::string_view::npos) reason = rest.substr(reason_start + 1);
        return true;
    }
    if (line.empty()) {
        complete = status < 100 || status >= 200;  // an interim head is followed by the real one
        return true;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_name(name, "Location")) {
        location = std::string(value);
    } else if (same_name(name, "Keep-Alive")) {
        keep_alive = keep_alive_timeout(value);
    }
    return true;
}

}  // namespace corvantis::restapi
