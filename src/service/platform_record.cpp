/*
 * Renders a platform record from a temporary copy whose texts are cut one by one, so a long name
 * does not push the other fields out and the form stays that of a full record.
 */
#include "service/platform_record.hpp"

#include "restapi/bounded_text.hpp"
#include "support/diagnostic.hpp"

namespace corvantis::service {

using restapi::bounded_text;

std::string logged_platform_record(const restapi::Location& location) {
    return diag::to_string(restapi::Location{bounded_text(location.custom_id), bounded_text(location.name)});
}

std::string logged_platform_record(const restapi::Category& category) {
    return diag::to_string(restapi::Category{bounded_text(category.location_custom_id), bounded_text(category.topic),
                                             bounded_text(category.name)});
}

}  // namespace corvantis::service
