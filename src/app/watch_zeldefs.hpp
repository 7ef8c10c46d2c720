#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "app/service_status.hpp"
#include "restapi/restclient.hpp"
#include "zeldef/shared_config.hpp"

namespace corvantis::app {

// Starts one definitions update at once and one for every change of the file, never waiting for
// them. Ends only when the file cannot be watched, with that error. `on_watching` runs once the
// watch is set up; each update's outcome goes to `status`.
asio::awaitable<Result<void>> watch_zeldefs(std::string path, zeldef::SharedZelConfig definitions,
                                            std::shared_ptr<restapi::RestClient> client,
                                            std::function<void()> on_watching, std::shared_ptr<ServiceStatus> status);

}  // namespace corvantis::app
