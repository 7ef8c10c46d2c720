/*
 * Serves canned answers over real HTTP on loopback and keeps a list of what came in. Each
 * registered HTTP method leads to one handler, which records the request first and then looks up
 * its answer by method and target. The handler runs on the server's threads while tests set
 * answers and read the list from their own, so both containers sit behind one mutex. The
 * constructor binds, starts the thread and waits for the accept loop; the destructor stops the
 * loop before it joins.
 */
#include "harness/fake_rest_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace corvantis::testing {

struct FakeRestServer::State {
    struct Answer {
        int status = 200;
        std::string body;
        std::string location;
    };

    httplib::Server server;
    int port = 0;
    std::thread thread;

    // Guards `answers` and `requests` only; `port` is written before the thread starts and not
    // changed afterwards.
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Answer> answers;
    std::vector<RecordedRequest> requests;

    void handle(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{request.method, request.target, {}, request.body};
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            // The lambda takes unsigned char because std::tolower is undefined for negative char
            // values.
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // A header sent more than once keeps just the last value.
            recorded.headers[lower] = value;
        }
        Answer answer;
        {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(recorded));
            // The target includes the query, so an answer set for "/Locations" is not found for
            // "/Locations?x=1", which gets the default Answer.
            const auto found = answers.find({request.method, request.target});
            // Copied under the lock, so a respond() from the test cannot change the answer while
            // the response is being built.
            if (found != answers.end()) answer = found->second;
        }
        response.status = answer.status;
        if (!answer.location.empty()) response.set_header("Location", answer.location);
        if (!answer.body.empty()) response.set_content(answer.body, "application/json");
    }
};

FakeRestServer::FakeRestServer() : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.answers[{"GET", "/Locations"}] = {200, R"({"locations":[]})", ""};
    state.answers[{"GET", "/Categories"}] = {200, R"({"categories":[]})", ""};

    // The reference stays valid because State lives on the heap and the destructor joins the
    // thread before State goes.
    auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
        state.handle(request, response);
    };
    state.server.Get(".*", handler);
    state.server.Post(".*", handler);
    state.server.Put(".*", handler);
    state.server.Delete(".*", handler);
    state.server.Patch(".*", handler);
    state.server.set_keep_alive_timeout(1);  // stop() waits for kept-alive connections this long
    state.server.set_keep_alive_max_count(1000);

    // Binding happens before the thread starts, so the port is known to base_url() and a failure
    // throws here, in the test's thread.
    state.port = state.server.bind_to_any_port("127.0.0.1");
    if (state.port <= 0) throw std::runtime_error("fake REST server: cannot bind 127.0.0.1");
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // The socket already listens; wait for the accept loop so that stop() can end it.
    while (!state.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRestServer::~FakeRestServer() {
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeRestServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

void FakeRestServer::respond(const std::string& method, const std::string& path, int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    // The whole Answer is replaced, so the Location of an earlier redirect() does not linger.
    state_->answers[{method, path}] = {status, std::move(body), ""};
}

void FakeRestServer::redirect(const std::string& method, const std::string& path, int status, std::string location) {
    std::lock_guard lock(state_->mutex);
    state_->answers[{method, path}] = {status, "", std::move(location)};
}

std::vector<RecordedRequest> FakeRestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Forgets the recorded requests only; answers already set stay in force.
void FakeRestServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

}  // namespace corvantis::testing
