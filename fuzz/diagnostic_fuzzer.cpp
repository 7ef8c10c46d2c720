// The diagnostic forms that log lines show of what the PO server sent: the received text with
// its control characters escaped, and a decoded alarm in the single-line and multi-line forms.
// Checked beyond "no crash":
// - the received text and the single-line form are one line of valid UTF-8 without controls;
// - the single-line form reads back to the alarm's fields, its text unescaped to the same text;
// - the multi-line form holds the same members as the single-line one.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.hpp"
#include "service/po_message.hpp"
#include "support/utf8.hpp"

namespace {

using corvantis::fuzz::require;
using namespace corvantis;
using namespace corvantis::service;

// No C0 or C1 control character and no line or paragraph separator, so one record is one line.
bool one_clean_line(std::string_view utf8) {
    if (!utf8::is_valid(utf8)) return false;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(utf8[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        const std::string_view rest = utf8.substr(i);
        if (byte == 0xC2 && rest.size() > 1 && static_cast<std::uint8_t>(rest[1]) <= 0x9F) return false;
        if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) return false;
    }
    return true;
}

// Reads a quoted text of the diagnostic form at the start of `form` and removes it from there.
std::optional<std::string> read_quoted(std::string_view& form) {
    if (!form.starts_with('"')) return std::nullopt;
    std::string text;
    std::size_t i = 1;
    while (i < form.size() && form[i] != '"') {
        if (form[i] != '\\') {
            text += form[i++];
            continue;
        }
        if (++i == form.size()) return std::nullopt;
        const char escaped = form[i++];
        switch (escaped) {
            case '"':
            case '\\': text += escaped; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case 'n': text += '\n'; break;
            case 'u': {
                const std::size_t close = form.find('}', i);
                if (!form.substr(i).starts_with('{') || close == std::string_view::npos) return std::nullopt;
                std::uint32_t code = 0;
                const auto digits = form.substr(i + 1, close - i - 1);
                const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), code, 16);
                if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
                utf8::append(text, code);
                i = close + 1;
                break;
            }
            default: return std::nullopt;
        }
    }
    if (i == form.size()) return std::nullopt;
    form.remove_prefix(i + 1);
    return text;
}

bool consume(std::string_view& form, std::string_view expected) {
    if (!form.starts_with(expected)) return false;
    form.remove_prefix(expected.size());
    return true;
}

std::string_view kind_name(AlarmKind kind) {
    switch (kind) {
        case AlarmKind::Recover: return "Recover";
        case AlarmKind::General: return "General";
        case AlarmKind::Active: return "Active";
    }
    return "?";
}

void check_single_line(const Alarm& alarm, std::string_view form) {
    require(one_clean_line(form), "an alarm's diagnostic form is one clean line");
    const std::string head = "Alarm { location_id: " + std::to_string(alarm.location_id) +
                             ", category_id: " + std::to_string(alarm.category_id) +
                             ", alarm_kind: " + std::string(kind_name(alarm.alarm_kind)) + ", message: ";
    require(consume(form, head), "the form names the alarm's numbers and kind");
    const auto text = read_quoted(form);
    require(text.has_value(), "the form's text is quoted and its escapes well formed");
    require(*text == alarm.message, "the form's text unescapes to the alarm's text");
    require(form == " }", "the form ends after the text");
}

// "Alarm {\n    a: 1,\n    b: 2,\n}" holds the members of "Alarm { a: 1, b: 2 }".
void check_multi_line(std::string_view multi, std::string_view single) {
    std::vector<std::string_view> lines;
    for (std::size_t nl; (nl = multi.find('\n')) != std::string_view::npos; multi.remove_prefix(nl + 1)) {
        lines.push_back(multi.substr(0, nl));
    }
    lines.push_back(multi);
    require(lines.size() == 6 && lines.front() == "Alarm {" && lines.back() == "}", "a multi-line record");
    std::string joined = "Alarm { ";
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string_view member = lines[i];
        require(consume(member, "    ") && member.ends_with(','), "a member indented and ended by a comma");
        member.remove_suffix(1);
        joined += std::string(member) + (i + 2 < lines.size() ? ", " : " }");
    }
    require(joined == single, "the multi-line form holds the single-line form's members");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view segment(reinterpret_cast<const char*>(data), size);
    // As the message service logs it: only a segment that is valid UTF-8 is shown.
    if (utf8::is_valid(segment)) {
        require(one_clean_line(diag::escape_control_characters(segment)), "the received text is one clean line");
    }
    const auto decoded = decode_message(segment);
    if (!decoded || !std::holds_alternative<Alarm>(*decoded)) return 0;
    const auto& alarm = std::get<Alarm>(*decoded);
    const std::string single = diag::to_string(alarm);
    check_single_line(alarm, single);
    check_multi_line(diag::to_multiline(alarm), single);
    return 0;
}
