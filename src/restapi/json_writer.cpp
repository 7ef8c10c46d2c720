#include "restapi/json_writer.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/utf8.hpp"

namespace corvantis::restapi {
namespace {

// nlohmann::json's escaping of well-formed UTF-8, without building a json value per record.
void append_string(std::string& out, std::string_view text) {
    if (!utf8::is_valid(text)) {  // its replacement of ill-formed bytes is subtle: let it do that
        out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    constexpr std::string_view hex = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += hex[static_cast<unsigned char>(c) >> 4];
                    out += hex[static_cast<unsigned char>(c) & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_value(std::string& out, const JsonMember& member) {
    if (const auto* text = std::get_if<std::string_view>(&member.value)) {
        append_string(out, *text);
    } else if (const auto* flag = std::get_if<bool>(&member.value)) {
        out += *flag ? "true" : "false";
    } else {
        out += std::to_string(std::get<std::uint32_t>(member.value));
    }
}

}  // namespace

std::string to_compact_json(std::initializer_list<JsonMember> members) {
    std::vector<const JsonMember*> sorted;
    sorted.reserve(members.size());
    for (const auto& member : members) sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(), [](const JsonMember* a, const JsonMember* b) { return a->name < b->name; });
    std::string out = "{";
    for (const JsonMember* member : sorted) {
        if (out.size() > 1) out += ',';
        append_string(out, member->name);
        out += ':';
        append_value(out, *member);
    }
    out += '}';
    return out;
}

}  // namespace corvantis::restapi
