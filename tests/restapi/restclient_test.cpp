#include "restapi/restclient.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "harness/fake_rest_server.hpp"
#include "harness/http_outcome.hpp"
#include "harness/raw_http_server.hpp"

namespace corvantis::restapi {
namespace {

using testing::FakeRestServer;
using testing::RawHttpServer;
using testing::RecordedRequest;
using testing::status_of;
using testing::transport_of;

constexpr const char* token = "s3cr3t-token";

std::string header(const RecordedRequest& request, const std::string& name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? "<absent>" : found->second;
}

class RestClientTest : public ::testing::Test {
protected:
    FakeRestServer server;
    RestClient client{server.base_url(), token};

    RecordedRequest only_request() {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.back();
    }
};

TEST_F(RestClientTest, GetLocationsReadsTheReply) {
    server.respond("GET", "/Locations", 200, R"({"locations":[{"custom_id":"7","name":"Hall"},["8","Yard"]]})");
    const auto locations = client.get_locations();
    ASSERT_TRUE(locations) << locations.error().text;
    EXPECT_EQ(*locations, (std::vector<Location>{{"7", "Hall"}, {"8", "Yard"}}));
    const RecordedRequest request = only_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/Locations");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(header(request, "authorization"), "Bearer s3cr3t-token");
    EXPECT_EQ(header(request, "content-type"), "<absent>");
    EXPECT_EQ(header(request, "accept"), "*/*");
    EXPECT_EQ(header(request, "accept-encoding"), "gzip");
    EXPECT_EQ(header(request, "user-agent"), std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version);
}

TEST_F(RestClientTest, GetCategoriesReadsTheReply) {
    server.respond("GET", "/Categories", 200,
                   R"({"categories":[{"location_custom_id":"7","topic":"12","name":"Brand"}]})");
    const auto categories = client.get_categories();
    ASSERT_TRUE(categories) << categories.error().text;
    EXPECT_EQ(*categories, (std::vector<Category>{{"7", "12", "Brand"}}));
    EXPECT_EQ(only_request().path, "/Categories");
}

TEST_F(RestClientTest, DefaultListsAreEmpty) {
    EXPECT_EQ(client.get_locations().value(), std::vector<Location>{});
    EXPECT_EQ(client.get_categories().value(), std::vector<Category>{});
}

TEST_F(RestClientTest, LargeGzippedListIsRead) {
    std::string body = R"({"locations":[)";
    for (int i = 0; i < 20000; ++i) {
        if (i > 0) body += ',';
        body += R"({"custom_id":")";
        body += std::to_string(i);
        body += R"(","name":"Location name"})";
    }
    body += "]}";
    server.respond("GET", "/Locations", 200, body);
    const auto locations = client.get_locations();
    ASSERT_TRUE(locations) << locations.error().text;
    EXPECT_EQ(locations->size(), 20000u);
    EXPECT_EQ(locations->back(), (Location{"19999", "Location name"}));
}

// A gzipped reply that grows past 64 MiB when decoded fails the read instead of filling memory.
TEST_F(RestClientTest, ReplyBodyLargerThan64MiBFailsTheRead) {
    server.respond("GET", "/Locations", 200, R"({"locations":[)" + std::string((64 << 20) + 1, ' ') + "]}");
    const auto locations = client.get_locations();
    ASSERT_FALSE(locations);
    EXPECT_EQ(locations.error().text, "Failed to read JSON: reply body larger than 67108864 bytes");
}

TEST_F(RestClientTest, ReadFailureQuotingALongBodyIsCut) {
    server.respond("GET", "/Locations", 200, R"({"locations":")" + std::string(5000, 'x') + R"("})");
    const auto locations = client.get_locations();
    ASSERT_FALSE(locations);
    EXPECT_TRUE(locations.error().text.starts_with("Failed to read JSON: invalid type: string"))
        << locations.error().text;
    EXPECT_NE(locations.error().text.find(" bytes in all)"), std::string::npos) << locations.error().text;
    EXPECT_LT(locations.error().text.size(), 1100u);
}

struct WriteCase {
    std::function<HttpResult(RestClient&)> call;
    std::string method;
    std::string path;
    std::string body;
};

TEST_F(RestClientTest, EachWriteSendsItsMethodPathBodyAndHeaders) {
    const Location hall{"7", "Hall"};
    const Category brand{"7", "12", "Brand"};
    ApiAlarm alarm{true, "3", "12", std::string(150, 'm'), "Fire", "12 Fire"};
    const WriteCase cases[] = {
        {[&](RestClient& c) { return c.post_location(hall); }, "POST", "/Locations",
         R"({"custom_id":"7","name":"Hall"})"},
        {[&](RestClient& c) { return c.put_location(hall); }, "PUT", "/Locations/CustomId/7",
         R"({"custom_id":"7","name":"Hall"})"},
        {[&](RestClient& c) { return c.delete_location(hall); }, "DELETE", "/Locations/CustomId/7", ""},
        {[&](RestClient& c) { return c.post_category(brand); }, "POST", "/Categories",
         R"({"location_custom_id":"7","name":"Brand","topic":"12"})"},
        {[&](RestClient& c) { return c.put_category(brand); }, "PUT", "/Categories/Locations/CustomId/7/Topic/12",
         R"({"location_custom_id":"7","name":"Brand","topic":"12"})"},
        {[&](RestClient& c) { return c.delete_category(brand); }, "DELETE", "/Categories/Locations/CustomId/7/Topic/12",
         ""},
        {[&](RestClient& c) { return c.post_alarm(alarm); }, "POST", "/Categories/Alarm",
         R"({"alarm_value":true,"category_topic":"3","location_custom_id":"12","message":")" + std::string(100, 'm') +
             R"(","name":"Fire","unique_id":"12_Fire"})"},
        {[&](RestClient& c) { return c.post_watchdog(1200); }, "POST", "/Interface/Watchdog",
         R"({"next_kick_before_secs":1200})"},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        const HttpResult result = c.call(client);
        ASSERT_TRUE(result) << c.method << " " << c.path << ": " << diag::to_string(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->status_text, "OK");
        EXPECT_EQ(result->url, server.base_url() + c.path);
        const RecordedRequest request = only_request();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.body, c.body) << c.path;
        EXPECT_EQ(header(request, "authorization"), "Bearer s3cr3t-token");
        EXPECT_EQ(header(request, "content-type"), c.body.empty() ? "<absent>" : "application/json") << c.path;
        EXPECT_EQ(header(request, "expect"), "<absent>");
    }
    EXPECT_EQ(alarm.message.size(), 150u);  // the caller's record is not trimmed
}

TEST_F(RestClientTest, IdsGoIntoPathsAsTheyAre) {
    ASSERT_TRUE(client.put_category(Category{"7a", "x_y-z", "n"}));
    EXPECT_EQ(only_request().path, "/Categories/Locations/CustomId/7a/Topic/x_y-z");
}

TEST_F(RestClientTest, WatchdogValueIsClamped) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 30}, {29, 30}, {30, 30}, {31, 31}, {1200, 1200}, {3600, 3600}, {3601, 3600}, {4294967295u, 3600}};
    for (const auto& [asked, sent] : cases) {
        server.clear_requests();
        ASSERT_TRUE(client.post_watchdog(asked));
        EXPECT_EQ(only_request().body, R"({"next_kick_before_secs":)" + std::to_string(sent) + "}") << asked;
    }
}

TEST_F(RestClientTest, OneTrailingSlashOfTheBaseUrlIsDropped) {
    RestClient slash(server.base_url() + "/", token);
    ASSERT_TRUE(slash.get_locations());
    ASSERT_TRUE(slash.post_watchdog(1200));
    server.respond("GET", "//Locations", 200, R"({"locations":[]})");
    RestClient two_slashes(server.base_url() + "//", token);
    ASSERT_TRUE(two_slashes.get_locations());
    RestClient with_path(server.base_url() + "/api/v1/", token);
    ASSERT_TRUE(with_path.post_watchdog(1200));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/Locations");
    EXPECT_EQ(requests[1].path, "/Interface/Watchdog");
    EXPECT_EQ(requests[2].path, "//Locations");
    EXPECT_EQ(requests[3].path, "/api/v1/Interface/Watchdog");
}

TEST_F(RestClientTest, AnyStatusBelow400IsSuccess) {
    server.respond("POST", "/Locations", 201, R"({"id":1})");
    server.respond("POST", "/Categories/Alarm", 204);
    server.respond("DELETE", "/Locations/CustomId/7", 200, "ignored");
    const HttpResult created = client.post_location(Location{"7", "Hall"});
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    EXPECT_EQ(created->status_text, "Created");
    const HttpResult no_content = client.post_alarm(ApiAlarm{true, "3", "12", "Fire", "Fire", "12Fire"});
    ASSERT_TRUE(no_content);
    EXPECT_EQ(no_content->status, 204);
    ASSERT_TRUE(client.delete_location(Location{"7", "Hall"}));
    EXPECT_EQ(diag::to_string(created),
              "Ok(Response[status: 201, status_text: Created, url: " + server.base_url() + "/Locations])");
}

TEST_F(RestClientTest, Status404IsAStatusError) {
    server.respond("PUT", "/Locations/CustomId/7", 404, "no such location");
    const HttpResult result = client.put_location(Location{"7", "Hall"});
    const StatusError& error = status_of(result);
    const std::string url = server.base_url() + "/Locations/CustomId/7";
    EXPECT_EQ(error.code, 404);
    EXPECT_EQ(error.response.url, url);
    EXPECT_FALSE(error.redirected_from);
    EXPECT_EQ(result.error().text(), url + ": status code 404");
    EXPECT_EQ(diag::to_string(result.error()),
              "Status(404, Response[status: 404, status_text: Not Found, url: " + url + "])");
    EXPECT_EQ(diag::to_string(result),
              "Err(Status(404, Response[status: 404, status_text: Not Found, url: " + url + "]))");
}

TEST_F(RestClientTest, FailingStatusOnAReadGivesTheErrorText) {
    server.respond("GET", "/Categories", 500, R"({"categories":[]})");
    const auto categories = client.get_categories();
    ASSERT_FALSE(categories);
    EXPECT_EQ(categories.error().text, server.base_url() + "/Categories: status code 500");
}

TEST_F(RestClientTest, BadJsonOnReads) {
    server.respond("GET", "/Locations", 200, "{}");
    EXPECT_EQ(client.get_locations().error().text, "Failed to read JSON: missing field `locations` at line 1 column 2");
    server.respond("GET", "/Locations", 200, "");
    EXPECT_EQ(client.get_locations().error().text, "Failed to read JSON: EOF while parsing a value at line 1 column 0");
    server.respond("GET", "/Categories", 200, R"({"categories":[{"location_custom_id":7}]})");
    EXPECT_EQ(client.get_categories().error().text,
              "Failed to read JSON: invalid type: integer `7`, expected a string at line 1 column 39");
    server.respond("GET", "/Categories", 200, "<html>Bad Gateway</html>");
    EXPECT_EQ(client.get_categories().error().text, "Failed to read JSON: expected value at line 1 column 1");
}

TEST_F(RestClientTest, RedirectOnTheSameServerDropsAuthorization) {
    server.redirect("POST", "/Interface/Watchdog", 307, "/v2/Interface/Watchdog");
    const HttpResult result = client.post_watchdog(1200);
    ASSERT_TRUE(result) << diag::to_string(result);
    EXPECT_EQ(result->url, server.base_url() + "/v2/Interface/Watchdog");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(header(requests[0], "authorization"), "Bearer s3cr3t-token");
    EXPECT_EQ(requests[1].method, "POST");  // 307 keeps method and body
    EXPECT_EQ(requests[1].path, "/v2/Interface/Watchdog");
    EXPECT_EQ(requests[1].body, R"({"next_kick_before_secs":1200})");
    EXPECT_EQ(header(requests[1], "authorization"), "<absent>");
}

// A write counts as delivered only on a 2xx: a redirect that would turn it into a GET, or any
// 3xx that is not followed, fails it, naming the status and where it pointed.
TEST_F(RestClientTest, WriteRedirectsOtherThan307And308FailIt) {
    const std::string url = server.base_url() + "/Locations/CustomId/7";
    for (const int status : {301, 302, 303, 300, 304, 399}) {
        server.clear_requests();
        server.redirect("PUT", "/Locations/CustomId/7", status, server.base_url() + "/Moved");
        const HttpResult result = client.put_location(Location{"7", "Hall"});
        const StatusError& error = status_of(result);
        EXPECT_EQ(error.code, status);
        EXPECT_EQ(result.error().text(), url + ": status code " + std::to_string(status) + " not followed to " +
                                             server.base_url() + "/Moved: a write is only redirected by 307 or 308");
        EXPECT_EQ(server.requests().size(), 1u) << status;
    }
    server.respond("PUT", "/Locations/CustomId/7", 307);  // no Location
    EXPECT_EQ(client.put_location(Location{"7", "Hall"}).error().text(),
              url + ": status code 307 not followed: no Location to follow");
}

TEST_F(RestClientTest, ReadsFollow302AsAGet) {
    server.redirect("GET", "/Locations", 302, "/v2/Locations");
    server.respond("GET", "/v2/Locations", 200, R"({"locations":[]})");
    ASSERT_TRUE(client.get_locations());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/v2/Locations");
    EXPECT_EQ(header(requests[1], "authorization"), "<absent>");
}

TEST_F(RestClientTest, RedirectToAnotherServerThatRefuses) {
    FakeRestServer other;
    other.respond("GET", "/Locations", 401);
    other.respond("POST", "/Interface/Watchdog", 401);
    server.redirect("GET", "/Locations", 301, other.base_url() + "/Locations");
    server.redirect("POST", "/Interface/Watchdog", 308, other.base_url() + "/Interface/Watchdog");

    const auto locations = client.get_locations();
    ASSERT_FALSE(locations);
    EXPECT_EQ(locations.error().text,
              other.base_url() + "/Locations: status code 401 (redirected from " + server.base_url() + "/Locations)");

    const HttpResult result = client.post_watchdog(1200);
    const StatusError& error = status_of(result);
    EXPECT_EQ(error.code, 401);
    EXPECT_EQ(error.response.url, other.base_url() + "/Interface/Watchdog");
    EXPECT_EQ(error.redirected_from, server.base_url() + "/Interface/Watchdog");
    EXPECT_TRUE(result.error().text().ends_with(" (redirected from " + server.base_url() + "/Interface/Watchdog)"));

    const auto followed = other.requests();
    ASSERT_EQ(followed.size(), 2u);
    for (const auto& request : followed) EXPECT_EQ(header(request, "authorization"), "<absent>");
    EXPECT_EQ(followed[1].body, R"({"next_kick_before_secs":1200})");
}

TEST_F(RestClientTest, FiveRedirectsInARowAreFollowedTheSixthIsNot) {
    RestClient chained(server.base_url() + "/r0", token);
    for (int i = 0; i < 5; ++i) {
        server.redirect("POST", "/r" + std::to_string(i) + "/Interface/Watchdog", 307,
                        "/r" + std::to_string(i + 1) + "/Interface/Watchdog");
    }
    const HttpResult five = chained.post_watchdog(1200);
    ASSERT_TRUE(five) << diag::to_string(five);
    EXPECT_EQ(five->url, server.base_url() + "/r5/Interface/Watchdog");

    server.redirect("POST", "/r5/Interface/Watchdog", 307, "/r6/Interface/Watchdog");
    server.clear_requests();
    const HttpResult six = chained.post_watchdog(1200);
    const TransportError& error = transport_of(six);
    EXPECT_EQ(error.kind, TransportKind::TooManyRedirects);
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(six.error().text(), server.base_url() + "/r5/Interface/Watchdog: Too Many Redirects");
}

TEST_F(RestClientTest, RedirectLoopEnds) {
    server.redirect("POST", "/Categories/Alarm", 307, "/Categories/Alarm");
    const HttpResult result = client.post_alarm(ApiAlarm{true, "3", "12", "Fire", "Fire", "12Fire"});
    EXPECT_EQ(transport_of(result).kind, TransportKind::TooManyRedirects);
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST(RestClientConnections, AreKeptOpenAndReused) {
    RawHttpServer keeping("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true);
    RestClient client(keeping.base_url(), token);
    ASSERT_TRUE(client.post_watchdog(1200));
    ASSERT_TRUE(client.delete_location(Location{"7", "Hall"}));
    ASSERT_TRUE(client.put_category(Category{"7", "12", "Brand"}));
    EXPECT_EQ(keeping.connections(), 1);

    RawHttpServer closing("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    RestClient reconnecting(closing.base_url(), token);
    ASSERT_TRUE(reconnecting.post_watchdog(1200));
    ASSERT_TRUE(reconnecting.post_watchdog(1200));
    EXPECT_EQ(closing.connections(), 2);
}

TEST(RestClientFailures, EmptyBaseUrlIsABadUrl) {
    RestClient client("", token);
    const HttpResult result = client.post_watchdog(1200);
    const TransportError& error = transport_of(result);
    EXPECT_EQ(error.kind, TransportKind::InvalidUrl);
    EXPECT_EQ(result.error().text(), "Bad URL: relative URL without a base");
    EXPECT_EQ(
        diag::to_string(result.error()),
        R"(Transport(Transport { kind: InvalidUrl, message: None, url: None, source: Some("relative URL without a base") }))");
    EXPECT_EQ(client.get_locations().error().text, "Bad URL: relative URL without a base");
    EXPECT_EQ(transport_of(RestClient("127.0.0.1:8080", token).post_watchdog(30)).kind, TransportKind::InvalidUrl);
    EXPECT_EQ(transport_of(RestClient("http://[::1", token).post_watchdog(30)).kind, TransportKind::InvalidUrl);
}

TEST(RestClientFailures, FtpIsAnUnknownScheme) {
    RestClient client("ftp://127.0.0.1/api", token);
    const HttpResult result = client.delete_location(Location{"7", "Hall"});
    EXPECT_EQ(transport_of(result).kind, TransportKind::UnknownScheme);
    EXPECT_EQ(result.error().text(), "ftp://127.0.0.1/api/Locations/CustomId/7: Unknown Scheme: unknown scheme 'ftp'");
}

TEST(RestClientFailures, ConnectionRefused) {
    const std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    RestClient client(base, token);
    const HttpResult result = client.post_watchdog(1200);
    const TransportError& error = transport_of(result);
    EXPECT_EQ(error.kind, TransportKind::ConnectionFailed);
    EXPECT_EQ(error.url, base + "/Interface/Watchdog");
    EXPECT_TRUE(result.error().text().starts_with(base + "/Interface/Watchdog: Connection Failed: "))
        << result.error().text();
    EXPECT_EQ(result.error().text().find(token), std::string::npos);
}

TEST(RestClientFailures, UnresolvableHost) {
    RestClient client("http://corvantis-test.invalid", token);
    const HttpResult result = client.post_watchdog(1200);
    EXPECT_EQ(transport_of(result).kind, TransportKind::Dns);
    EXPECT_TRUE(result.error().text().starts_with("http://corvantis-test.invalid/Interface/Watchdog: Dns Failed"))
        << result.error().text();
}

TEST(RestClientFailures, SilentServerTimesOutAfterFiveSeconds) {
    testing::SilentServer silent;
    RestClient client(silent.base_url(), token);
    const auto start = std::chrono::steady_clock::now();
    const HttpResult result = client.post_watchdog(1200);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const TransportError& error = transport_of(result);
    EXPECT_EQ(error.kind, TransportKind::Io);
    EXPECT_EQ(error.source, "timed out reading response");
    EXPECT_EQ(error.url, silent.base_url() + "/Interface/Watchdog");
    EXPECT_TRUE(error.message.has_value());
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(7000));
    EXPECT_EQ(diag::to_string(result), "Err(Transport(Transport { kind: Io, message: Some(\"" +
                                           error.message.value_or("") + "\"), url: Some(\"" + silent.base_url() +
                                           "/Interface/Watchdog\"), source: Some(\"timed out reading response\") }))");
    EXPECT_TRUE(result.error().text().starts_with(silent.base_url() + "/Interface/Watchdog: Network Error: "));
    EXPECT_TRUE(result.error().text().ends_with(": timed out reading response"));
}

// A time-out ends the connection's set-up (TLS included) or the exchange on a connection that
// was ready, a kept one too; each is told apart from the others.
TEST(RestClientFailures, TimeOutsAreToldByThePhaseTheyEnded) {
    testing::SilentServer full(true);
    testing::SilentServer silent;
    RawHttpServer answers_once("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 1);
    struct Case {
        std::string name;
        std::string url;
        bool call_before;  // one call first, whose connection is kept
        TransportKind kind;
        std::optional<std::string> source;  // the phase's text where it is ours
    };
    const std::vector<Case> cases = {
        {"connect", full.base_url(), false, TransportKind::ConnectionFailed, std::nullopt},
        {"TLS handshake", "https" + silent.base_url().substr(4), false, TransportKind::ConnectionFailed, std::nullopt},
        {"reply on a kept connection", answers_once.base_url(), true, TransportKind::Io, "timed out reading response"},
    };
    for (const auto& c : cases) {
        RestClient client(c.url, token);
        if (c.call_before) {
            ASSERT_TRUE(client.post_watchdog(1200)) << c.name;
        }
        const HttpResult result = client.post_watchdog(1200);
        const TransportError& error = transport_of(result);
        EXPECT_EQ(error.kind, c.kind) << c.name;
        if (c.kind == TransportKind::ConnectionFailed) {
            EXPECT_EQ(error.message, "Connect error") << c.name;
            EXPECT_TRUE(error.source.value_or("").starts_with("Connection timed out")) << c.name;
        } else {
            EXPECT_EQ(error.source, c.source) << c.name;
        }
    }
    EXPECT_EQ(answers_once.connections(), 1);
}

TEST(RestClientFailures, GarbledStatusLineIsBadStatus) {
    for (const std::string reply : {"garbage\r\n\r\n", "HTTP/1.1 abc\r\n\r\n", "HTTP/9.1 200 OK\r\n\r\n"}) {
        RawHttpServer raw(reply);
        RestClient client(raw.base_url(), token);
        const HttpResult result = client.post_watchdog(1200);
        EXPECT_EQ(transport_of(result).kind, TransportKind::BadStatus) << reply << diag::to_string(result);
        EXPECT_TRUE(result.error().text().starts_with(raw.base_url() + "/Interface/Watchdog: Bad Status"));
    }
}

TEST(RestClientFailures, HeaderWithoutColonIsBadHeader) {
    RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nNoColonHere\r\n\r\n");
    RestClient client(raw.base_url(), token);
    const HttpResult result = client.post_watchdog(1200);
    EXPECT_EQ(transport_of(result).kind, TransportKind::BadHeader) << diag::to_string(result);
    EXPECT_TRUE(result.error().text().starts_with(raw.base_url() + "/Interface/Watchdog: Bad Header"));
}

TEST(RestClientFailures, ReasonPhraseIsTakenFromTheStatusLine) {
    RawHttpServer fine("HTTP/1.1 200 Alles in Ordnung\r\nContent-Length: 0\r\n\r\n");
    const HttpResult ok = RestClient(fine.base_url(), token).post_watchdog(1200);
    ASSERT_TRUE(ok) << diag::to_string(ok);
    EXPECT_EQ(ok->status_text, "Alles in Ordnung");

    RawHttpServer teapot("HTTP/1.1 418 I'm a teapot, really\r\nContent-Length: 5\r\n\r\nshort");
    const HttpResult refused = RestClient(teapot.base_url(), token).post_watchdog(1200);
    EXPECT_EQ(diag::to_string(refused),
              "Err(Status(418, Response[status: 418, status_text: I'm a teapot, really, url: " + teapot.base_url() +
                  "/Interface/Watchdog]))");

    RawHttpServer bare("HTTP/1.1 202\r\nContent-Length: 0\r\n\r\n");
    const HttpResult accepted = RestClient(bare.base_url(), token).post_watchdog(1200);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status_text, "");
}

TEST(RestClientFailures, BodyCutShortOnARead) {
    RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"locations\":[");
    RestClient client(raw.base_url(), token);
    const auto locations = client.get_locations();
    ASSERT_FALSE(locations);
    EXPECT_TRUE(locations.error().text.starts_with("Failed to read JSON: ")) << locations.error().text;
    // A write does not read the body: the head is the answer.
    EXPECT_TRUE(client.post_watchdog(1200));
}

// An HTTPS server with a certificate made for this test and signed by nobody.
class SelfSignedServer {
public:
    explicit SelfSignedServer(const std::filesystem::path& folder) {
        const std::string cert = (folder / "cert.pem").string();
        const std::string key = (folder / "key.pem").string();
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key + "' -out '" + cert + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
        server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!server_->is_valid()) throw std::runtime_error("SSLServer refused the certificate");
        server_->Post(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
        server_->set_keep_alive_timeout(1);
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SelfSignedServer() {
        server_->stop();
        thread_.join();
    }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(RestClientFailures, SelfSignedCertificateFailsVerification) {
    const auto folder = std::filesystem::temp_directory_path() / ("corvantis-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        SelfSignedServer tls(folder);
        RestClient client(tls.base_url(), token);
        const HttpResult result = client.post_watchdog(1200);
        const TransportError& error = transport_of(result);
        EXPECT_EQ(error.kind, TransportKind::ConnectionFailed);
        EXPECT_EQ(error.message, "tls connection init failed");
        EXPECT_TRUE(result.error().text().starts_with(
            tls.base_url() + "/Interface/Watchdog: Connection Failed: tls connection init failed"))
            << result.error().text();
        // Plain HTTP to the TLS port is not a TLS failure.
        RestClient plain("http://127.0.0.1:" + tls.base_url().substr(tls.base_url().rfind(':') + 1), token);
        EXPECT_FALSE(plain.post_watchdog(1200));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvantis::restapi
