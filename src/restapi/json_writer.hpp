#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace corvantis::restapi {

// One JSON value written compactly: members in ascending byte order of their names, control
// characters escaped (\n, \u001f), everything else as is. An ill-formed UTF-8 byte becomes
// U+FFFD instead of making the writer throw.
inline std::string to_compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvantis::restapi
