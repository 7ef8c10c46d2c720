#include "app/config_file.hpp"

#include "platform/read_file.hpp"
#include "support/utf8.hpp"

namespace corvantis::app {

Result<std::string> read_config_file(const std::string& path) {
    auto text = platform::read_file(path);
    if (text && !utf8::is_valid(*text)) return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace corvantis::app
