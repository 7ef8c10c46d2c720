#pragma once

#include "restapi/http_error.hpp"

namespace corvantis::restapi {

// Makes an outcome fit for log lines: the password of every URL masked, every text from the
// REST side bounded.
void make_loggable(Response& response);
void make_loggable(HttpError& error);

}  // namespace corvantis::restapi
