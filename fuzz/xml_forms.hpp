#pragma once

#include <string>
#include <string_view>

namespace corvantis::fuzz {

// One line in a form that the XML reader and its mapping layer document.
inline bool documented_xml_failure(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) return false;
    for (const std::string_view form :
         {"custom: missing field `", "custom: duplicate field `", "custom: invalid type: ", "Expected token ",
          "ParseIntError: ", "Syntax: ", "IO error: "}) {
        if (text.starts_with(form)) return true;
    }
    return false;
}

// ` name="value"` with the value escaped so that the XML reader delivers it unchanged: markup
// characters as entities, and tab, line feed and carriage return as character references,
// which attribute normalisation would otherwise turn into blanks.
inline std::string xml_attribute(std::string_view name, std::string_view value) {
    std::string out = " " + std::string(name) + "=\"";
    for (const char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace corvantis::fuzz
