#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvantis::restapi {

// The most of one text from the REST side (a reason phrase, a header value, a body) that goes
// into a log line.
constexpr std::size_t max_logged_text = 1000;

// The text as it may be logged: a longer one is cut at a character boundary and marked with
// its whole length, "xxxx... (cut, 90000 bytes in all)".
std::string bounded_text(std::string_view text);

// The mark after a text cut short: "... (cut, 90000 bytes in all)".
std::string cut_mark(std::size_t whole_size);

}  // namespace corvantis::restapi
