#include "app/settings.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/process/environment.hpp"
#include "support/xml_mapping.hpp"
#include "support/xml_reader.hpp"

namespace corvantis::app {
namespace {

// A control character in the token would end the Authorization header early and start another.
bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

Result<Settings> parse_settings(std::string_view text) {
    xml::Reader reader(text);
    auto root = xml::read_root(reader);
    if (!root) return std::unexpected(reader.located(std::move(root.error())));

    xml::Field<std::string> server_address("ServerAddress");
    xml::Field<std::string> rest_api_url("RestApiUrl");
    xml::Field<std::string> bearer_token("BearerToken");
    xml::Field<std::string> zel_file("ZelFile");
    // In this order, so a file missing several keys reports the first of them.
    auto read = xml::read_record(reader, *root, {&server_address, &rest_api_url, &bearer_token, &zel_file});
    if (!read) return std::unexpected(reader.located(std::move(read.error())));
    if (has_control_character(bearer_token.value())) return fail("BearerToken holds a control character");
    return Settings{server_address.value(), rest_api_url.value(), bearer_token.value(), zel_file.value()};
}

std::string absolute_zel_file(const std::string& zel_file) {
    std::error_code unknown_working_folder;
    const auto absolute = std::filesystem::absolute(platform::utf8_path(zel_file), unknown_working_folder);
    if (unknown_working_folder) return zel_file;  // the watch then reports what is wrong with it
    const auto text = absolute.u8string();
    return {text.begin(), text.end()};
}

}  // namespace corvantis::app
