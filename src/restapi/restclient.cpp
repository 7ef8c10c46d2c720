/*
 * Turns typed calls for locations, categories, alarms and watchdog kicks into HTTP requests below
 * one base URL. Each request method builds a path and, where needed, a JSON body, then goes
 * through Agent::write or Agent::read. `write` passes on the response or the error it got, while
 * `read` turns failures into texts and gives a whole body to a reader function. The calls share
 * one HttpAgent, and with it the bearer token.
 */
#include "restapi/restclient.hpp"

#include <algorithm>

#include "restapi/bounded_text.hpp"
#include "restapi/http_agent.hpp"

namespace corvantis::restapi {
namespace {

// Both bounds are inclusive, and the minimum must not exceed the maximum, or std::clamp in
// post_watchdog is undefined.
constexpr std::uint32_t watchdog_min_secs = 30;
constexpr std::uint32_t watchdog_max_secs = 3600;

// "http://host/api/" -> "http://host/api"; only one "/" is dropped.
std::string base_url(std::string url) {
    // The paths appended later begin with "/", so a slash kept here would be doubled.
    if (url.ends_with('/')) url.pop_back();
    return url;
}

std::string location_path(const Location& location) {
    return "/Locations/CustomId/" + location.custom_id;
}

// Location "A1" with topic "fire" gives "/Categories/Locations/CustomId/A1/Topic/fire".
std::string category_path(const Category& category) {
    return "/Categories/Locations/CustomId/" + category.location_custom_id + "/Topic/" + category.topic;
}

}  // namespace

class RestClient::Agent {
public:
    // `stop` is kept by reference and must outlive the client; the token is built into the header
    // value once, so a new token needs a new client.
    Agent(std::string rest_api_url, const std::string& bearer_token, platform::StopRequest& stop)
        : base_url_(base_url(std::move(rest_api_url))), http_("Bearer " + bearer_token, stop), stop_(stop) {}

    bool stopping() const { return stop_.requested(); }

    // A write: the reply's body is not kept.
    HttpResult write(std::string_view method, std::string_view path, const std::string* body,
                     OnStop on_stop = OnStop::End) {
        // `body` is null for a DELETE; otherwise it points to a local string of the calling
        // method, which lives no longer than this call.
        auto reply = http_.send(method, base_url_ + std::string(path), body, false, on_stop);
        if (!reply) return std::unexpected(std::move(reply.error()));
        return std::move(reply->response);
    }

    // A read: GET `path` and hand the whole body to `reader`.
    template <typename Reader>
    auto read(std::string_view path, Reader reader) -> decltype(reader(std::string_view())) {
        // The return type is the reader's own, so a reader has to return a type that the result of
        // `fail` converts to.
        auto reply = http_.send("GET", base_url_ + std::string(path), nullptr, true);
        if (!reply) return fail(reply.error().text());
        // A reply can arrive and its body still break off. This is checked before the reader runs,
        // so that it is not given part of a body.
        if (reply->body_failure) {
            // A time-out says nothing about the JSON, so its text goes without the "Failed to read
            // JSON" prefix.
            if (reply->body_failure->timed_out) return fail("timed out reading response");
            return fail("Failed to read JSON: " + bounded_text(reply->body_failure->text));
        }
        auto records = reader(reply->body);
        // The reader's text may quote the body: its control characters must not reach the log.
        if (!records)
            return fail("Failed to read JSON: " + diag::escape_control_characters(bounded_text(records.error().text)));
        return records;
    }

private:
    std::string base_url_;
    HttpAgent http_;
    const platform::StopRequest& stop_;
};

RestClient::RestClient(std::string rest_api_url, std::string bearer_token, platform::StopRequest& stop)
    : agent_(std::make_unique<Agent>(std::move(rest_api_url), bearer_token, stop)) {}

// Defined here because unique_ptr needs the complete Agent to delete it, and the header only
// declares that class.
RestClient::~RestClient() = default;

bool RestClient::stopping() const {
    return agent_->stopping();
}

Result<std::vector<Location>> RestClient::get_locations() {
    return agent_->read("/Locations", read_locations);
}

Result<std::vector<Category>> RestClient::get_categories() {
    return agent_->read("/Categories", read_categories);
}

HttpResult RestClient::post_location(const Location& location) {
    const std::string body = to_json(location);
    return agent_->write("POST", "/Locations", &body);
}

HttpResult RestClient::put_location(const Location& location) {
    // A named string rather than a temporary, since `write` takes a pointer to it.
    const std::string body = to_json(location);
    return agent_->write("PUT", location_path(location), &body);
}

HttpResult RestClient::delete_location(const Location& location) {
    return agent_->write("DELETE", location_path(location), nullptr);
}

HttpResult RestClient::post_category(const Category& category) {
    const std::string body = to_json(category);
    return agent_->write("POST", "/Categories", &body);
}

HttpResult RestClient::put_category(const Category& category) {
    const std::string body = to_json(category);
    return agent_->write("PUT", category_path(category), &body);
}

HttpResult RestClient::delete_category(const Category& category) {
    return agent_->write("DELETE", category_path(category), nullptr);
}

HttpResult RestClient::post_alarm(const ApiAlarm& alarm) {
    const std::string body = to_json(trimmed(alarm));
    // Its answer goes back to the PO server, which sends an alarm answered ERROR again.
    return agent_->write("POST", "/Categories/Alarm", &body, OnStop::FinishOnceSent);
}

HttpResult RestClient::post_watchdog(std::uint32_t next_kick_before_secs) {
    // The server may be told another time than the caller gave: 0 and 10 become 30, 7200 becomes
    // 3600. A caller that asks for more than an hour must still kick within the hour.
    const ApiWatchdog watchdog{std::clamp(next_kick_before_secs, watchdog_min_secs, watchdog_max_secs)};
    const std::string body = to_json(watchdog);
    return agent_->write("POST", "/Interface/Watchdog", &body, OnStop::FinishOnceSent);
}

}  // namespace corvantis::restapi
