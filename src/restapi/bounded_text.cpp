#include "restapi/bounded_text.hpp"

namespace corvantis::restapi {

std::string bounded_text(std::string_view text) {
    if (text.size() <= max_logged_text) return std::string(text);
    std::size_t end = max_logged_text;
    // Back to the first byte of a UTF-8 sequence, so that no character is torn.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + cut_mark(text.size());
}

std::string cut_mark(std::size_t whole_size) {
    return "... (cut, " + std::to_string(whole_size) + " bytes in all)";
}

}  // namespace corvantis::restapi
