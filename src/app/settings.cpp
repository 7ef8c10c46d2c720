#include "app/settings.hpp"

#include <algorithm>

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

}  // namespace corvantis::app
