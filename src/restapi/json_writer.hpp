#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace corvantis::restapi {

// A member of a flat JSON object: a string, a boolean or a whole number.
struct JsonMember {
    std::string_view name;
    std::variant<std::string_view, bool, std::uint32_t> value;
};

// One flat JSON object written compactly: members in ascending byte order of their names, control
// characters escaped (\n, \u001f), everything else as is. An ill-formed UTF-8 byte becomes
// U+FFFD instead of making the writer throw.
std::string to_compact_json(std::initializer_list<JsonMember> members);

}  // namespace corvantis::restapi
