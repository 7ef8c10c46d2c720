#include "app/config_file.hpp"

#include "platform/files/read_file.hpp"
#include "support/utf8.hpp"

namespace corvantis::app {
namespace {

// Four short values: even a long token leaves a real file far below this. The cap stops a
// settings path that names something endless (a link to /dev/zero is refused as a device, a
// huge file by this) from filling memory.
constexpr std::size_t MAX_SETTINGS_SIZE = 1024 * 1024;

}  // namespace

Result<std::string> read_config_file(const std::string& path) {
    auto text = platform::read_file(path, MAX_SETTINGS_SIZE);
    if (!text) return fail(std::move(text.error().text));
    if (!utf8::is_valid(*text)) return fail("stream did not contain valid UTF-8");
    return std::move(*text);
}

}  // namespace corvantis::app
