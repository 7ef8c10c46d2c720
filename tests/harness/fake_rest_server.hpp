#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvantis::testing {

// One request as the fake REST server received it.
struct RecordedRequest {
    std::string method;
    std::string path;                            // with query, as sent
    std::map<std::string, std::string> headers;  // names lower-case
    std::string body;
};

// The alarm platform's REST API, faked with cpp-httplib on 127.0.0.1 and an ephemeral port.
// Every request is recorded; answers are set per method and path.
class FakeRestServer {
public:
    FakeRestServer();  // serves from its own thread; ready when the constructor returns
    ~FakeRestServer();
    FakeRestServer(const FakeRestServer&) = delete;
    FakeRestServer& operator=(const FakeRestServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT"

    // Answer for one method+path (exact match); later calls replace earlier ones.
    // Defaults: GET /Locations -> 200 {"locations":[]}, GET /Categories -> 200 {"categories":[]},
    // anything else -> 200 with empty body.
    void respond(const std::string& method, const std::string& path, int status, std::string body = "");
    // Answer for one method+path with a redirect status and a "Location" header (an addition to
    // respond(); a later respond() for the same method+path replaces it).
    void redirect(const std::string& method, const std::string& path, int status, std::string location);

    std::vector<RecordedRequest> requests() const;
    void clear_requests();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvantis::testing
