// The settings file as the service reads it at start-up.
// Checked beyond "no crash":
// - a failure reads as one line in one of the documented forms;
// - an accepted token holds no control character (it goes into a header line);
// - parsed values are valid UTF-8;
// - the settings, written back as a document, read back equal.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "check.hpp"
#include "support/utf8.hpp"
#include "xml_forms.hpp"

namespace {

using corvantis::app::Settings;
using corvantis::fuzz::documented_xml_failure;
using corvantis::fuzz::require;
using corvantis::fuzz::xml_attribute;

constexpr std::string_view token_refused = "BearerToken holds a control character";

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

std::string written(const Settings& settings) {
    return "<Settings" + xml_attribute("ServerAddress", settings.ServerAddress) +
           xml_attribute("RestApiUrl", settings.RestApiUrl) + xml_attribute("BearerToken", settings.BearerToken) +
           xml_attribute("ZelFile", settings.ZelFile) + "/>";
}

bool equal(const Settings& a, const Settings& b) {
    return a.ServerAddress == b.ServerAddress && a.RestApiUrl == b.RestApiUrl && a.BearerToken == b.BearerToken &&
           a.ZelFile == b.ZelFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto settings = corvantis::app::parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!settings) {
        const std::string& error = settings.error().text;
        require(documented_xml_failure(error) || error == token_refused, "a failure is one line in a documented form");
        return 0;
    }
    require(std::ranges::none_of(settings->BearerToken, is_control), "an accepted token holds no control character");
    for (const auto* value :
         {&settings->ServerAddress, &settings->RestApiUrl, &settings->BearerToken, &settings->ZelFile}) {
        require(corvantis::utf8::is_valid(*value), "a value is valid UTF-8");
    }
    const auto again = corvantis::app::parse_settings(written(*settings));
    require(again.has_value() && equal(*again, *settings), "settings written back read back equal");
    return 0;
}
