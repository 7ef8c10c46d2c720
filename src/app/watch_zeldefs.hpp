#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "app/service_status.hpp"
#include "restapi/restclient.hpp"
#include "zeldef/shared_config.hpp"

namespace corvantis::app {

// Updates the definitions at once and after every change of the file: one update at a time, and
// the changes made while it runs make one more. Ends only when the file cannot be watched, with
// that error; its end drops an update that waits. `on_watching` runs once the
// watch is set up; each update's outcome goes to `status`.
asio::awaitable<Result<void>> watch_zeldefs(std::string path, zeldef::SharedZelConfig definitions,
                                            std::shared_ptr<restapi::RestClient> client,
                                            std::function<void()> on_watching, std::shared_ptr<ServiceStatus> status);

}  // namespace corvantis::app
