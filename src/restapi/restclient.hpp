#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/stop_request.hpp"
#include "restapi/alarm.hpp"
#include "restapi/category.hpp"
#include "restapi/http_error.hpp"
#include "restapi/location.hpp"
#include "restapi/watchdog.hpp"
#include "support/error.hpp"

namespace corvantis::restapi {

// The one client of the alarm platform's REST API. Every call blocks until the exchange is over
// (at most 5 seconds, name resolution included); calls must not overlap. A stop request fails
// every later call without sending it and ends a running one at once, except an alarm or a
// watchdog kick already on the wire, which is finished within its time and answered truly.
class RestClient {
public:
    RestClient(std::string rest_api_url, std::string bearer_token,
               platform::StopRequest& stop = platform::process_stop_request());
    ~RestClient();
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    // Error texts: the HttpError's text, "Failed to read JSON: {error}", or the time-out text.
    Result<std::vector<Location>> get_locations();
    Result<std::vector<Category>> get_categories();

    HttpResult post_location(const Location& location);
    HttpResult put_location(const Location& location);
    HttpResult delete_location(const Location& location);
    HttpResult post_category(const Category& category);
    HttpResult put_category(const Category& category);
    HttpResult delete_category(const Category& category);
    HttpResult post_alarm(const ApiAlarm& alarm);
    HttpResult post_watchdog(std::uint32_t next_kick_before_secs);

    // A stop was requested: calls fail without being sent, so a caller should start no more.
    bool stopping() const;

private:
    class Agent;
    std::unique_ptr<Agent> agent_;
};

}  // namespace corvantis::restapi
