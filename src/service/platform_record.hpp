#pragma once

#include <string>

#include "restapi/category.hpp"
#include "restapi/location.hpp"

namespace corvantis::service {

// A record as the platform holds it, in its log form, each of its texts cut to the bound of a
// logged text: the platform's names can be megabytes long.
std::string logged_platform_record(const restapi::Location& location);
std::string logged_platform_record(const restapi::Category& category);

}  // namespace corvantis::service
