#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "restapi/restclient.hpp"
#include "zeldef/shared_config.hpp"

namespace corvantis::app {

// Loads the definitions file, puts it into force and mirrors it to the REST API. When the load
// fails, the definitions in force and the REST API stay as they are.
asio::awaitable<Result<void>> update_zeldefs(std::string path, zeldef::SharedZelConfig definitions,
                                             std::shared_ptr<restapi::RestClient> client);

}  // namespace corvantis::app
