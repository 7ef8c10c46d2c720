#pragma once

#include <string>
#include <string_view>

namespace corvantis::restapi {

// A URL as it may be logged: "https://user:secret@host/api" -> "https://user:***@host/api".
// A URL without a password is returned unchanged.
std::string masked_url(std::string_view url);

}  // namespace corvantis::restapi
