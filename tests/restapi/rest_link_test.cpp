#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness/http_outcome.hpp"
#include "harness/raw_http_server.hpp"
#include "platform/process/stop_request.hpp"
#include "restapi/masked_url.hpp"
#include "restapi/restclient.hpp"

namespace corvantis::restapi {
namespace {

using Clock = std::chrono::steady_clock;
using testing::RawHttpServer;
using testing::status_of;
using testing::transport_of;

constexpr const char* token = "s3cr3t-token";
constexpr const char* ok_reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

TEST(MaskedUrl, HidesOnlyThePassword) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://user:secret@host/api", "https://user:***@host/api"},
        {"http://user:p@ss:w@host:8080/api?x=@", "http://user:***@host:8080/api?x=@"},
        {"http://user:@host", "http://user:***@host"},
        {"http://user@host/a:b@c", "http://user@host/a:b@c"},
        {"http://host:8080/path@x", "http://host:8080/path@x"},
        {"http://host/a", "http://host/a"},
        {"", ""},
        {"not a url:secret@x", "not a url:secret@x"},
    };
    for (const auto& [url, masked] : cases) EXPECT_EQ(masked_url(url), masked) << url;
}

TEST(RestLinkTexts, PasswordOfTheBaseUrlIsNeverShown) {
    RawHttpServer refusing("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    const std::string with_password = "http://admin:hunter2@" + refusing.base_url().substr(7);
    const std::string masked = "http://admin:***@" + refusing.base_url().substr(7);
    const HttpResult result = RestClient(with_password, token).post_watchdog(1200);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), masked + "/Interface/Watchdog: status code 404");
    EXPECT_EQ(diag::to_string(result).find("hunter2"), std::string::npos) << diag::to_string(result);

    const std::string nowhere = "http://admin:hunter2@127.0.0.1:" + std::to_string(testing::closed_port());
    const HttpResult refused = RestClient(nowhere, token).post_watchdog(1200);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text().find("hunter2"), std::string::npos) << refused.error().text();
    EXPECT_EQ(diag::to_string(refused).find("hunter2"), std::string::npos) << diag::to_string(refused);
}

TEST(RestLinkTexts, ControlCharactersOfTheReasonPhraseAreEscaped) {
    RawHttpServer raw("HTTP/1.1 500 Bad\x1b[2J\x07 line\rbreak\r\nContent-Length: 0\r\n\r\n");
    const HttpResult result = RestClient(raw.base_url(), token).post_watchdog(1200);
    ASSERT_FALSE(result);
    EXPECT_EQ(diag::to_string(result),
              "Err(Status(500, Response[status: 500, status_text: Bad\\u{1b}[2J\\u{7} "
              "line\\rbreak, url: " +
                  raw.base_url() + "/Interface/Watchdog]))");
}

// Texts from the REST side are cut before they reach a log line, and say how long they were.
TEST(RestLinkBounds, LongReasonPhraseAndLocationAreCut) {
    const std::string reason(90000, 'r');
    RawHttpServer raw("HTTP/1.1 503 " + reason + "\r\nContent-Length: 0\r\n\r\n");
    const HttpResult result = RestClient(raw.base_url(), token).post_watchdog(1200);
    ASSERT_FALSE(result);
    EXPECT_EQ(status_of(result).response.status_text, std::string(1000, 'r') + "... (cut, 90000 bytes in all)");

    const std::string location = "http://other/" + std::string(5000, 'l');
    RawHttpServer moved("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    const HttpResult refused = RestClient(moved.base_url(), token).post_watchdog(1200);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(status_of(refused).refused_redirect);
    EXPECT_EQ(status_of(refused).refused_redirect->location,
              location.substr(0, 1000) + "... (cut, " + std::to_string(location.size()) + " bytes in all)");
}

// A head past 100 KiB, in one line or in many, fails the call with a text that says so.
TEST(RestLinkBounds, OversizedHeadIsABadHeader) {
    std::string many_lines;
    for (int i = 0; i < 150; ++i)
        many_lines += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    for (const std::string& headers : {"X-Big: " + std::string(10 << 20, 'b') + "\r\n", many_lines}) {
        RawHttpServer raw("HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 0\r\n\r\n");
        const HttpResult result = RestClient(raw.base_url(), token).post_watchdog(1200);
        ASSERT_FALSE(result);
        EXPECT_EQ(transport_of(result).kind, TransportKind::BadHeader) << diag::to_string(result);
        EXPECT_EQ(result.error().text(),
                  raw.base_url() + "/Interface/Watchdog: Bad Header: reply head larger than 102400 bytes");
    }
}

// A write is answered by its head; a body that is not there yet is not waited for, and the
// connection it would have come on is not used again.
TEST(RestLinkWrites, ReturnWhenTheHeadIsIn) {
    RawHttpServer holding("HTTP/1.1 201 Created\r\nContent-Length: 1000\r\n\r\n{", true);
    RestClient client(holding.base_url(), token);
    const auto start = Clock::now();
    const HttpResult first = client.post_watchdog(1200);
    ASSERT_TRUE(first) << diag::to_string(first);
    EXPECT_EQ(first->status, 201);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(client.post_watchdog(1200));
    EXPECT_EQ(holding.connections(), 2);
}

// A kept connection is used again after a pause as long as the server keeps it: until it closes
// it, or until the keep-alive time it announced has run out.
TEST(RestLinkConnections, AreKeptWhileTheServerKeepsThem) {
    RawHttpServer keeping(ok_reply, true);
    RestClient client(keeping.base_url(), token);
    ASSERT_TRUE(client.post_watchdog(1200));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(client.post_watchdog(1200));
    EXPECT_EQ(keeping.connections(), 1);

    RawHttpServer announcing("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nKeep-Alive: timeout=1\r\n\r\n", true);
    RestClient polite(announcing.base_url(), token);
    ASSERT_TRUE(polite.post_watchdog(1200));
    ASSERT_TRUE(polite.post_watchdog(1200));
    EXPECT_EQ(announcing.connections(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    ASSERT_TRUE(polite.post_watchdog(1200));
    EXPECT_EQ(announcing.connections(), 2);
}

// A server that closed the connection after its reply without saying so: the FIN waits in the
// socket, and the next POST goes on a fresh connection instead of failing on the dead one.
TEST(RestLinkConnections, ClosedOnesAreNotUsed) {
    RawHttpServer closing(ok_reply);
    RestClient client(closing.base_url(), token);
    for (int i = 0; i < 3; ++i) {
        const HttpResult result = client.post_watchdog(1200);
        ASSERT_TRUE(result) << diag::to_string(result);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(closing.connections(), 3);
}

// A synchronisation write ends at once; an alarm or kick on the wire is let finish (system tests).
TEST(RestLinkStop, EndsARunningCallAndRefusesTheNext) {
    testing::SilentServer silent;
    platform::StopRequest stop;
    RestClient client(silent.base_url(), token, stop);
    EXPECT_FALSE(client.stopping());
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request();
    });
    const auto start = Clock::now();
    const HttpResult result = client.put_location(Location{"1", "Hall"});
    const auto elapsed = Clock::now() - start;
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_LT(elapsed, std::chrono::seconds(3));  // the time-out would take 5 s
    EXPECT_TRUE(result.error().text().ends_with(": Network Error: stopped: the service is shutting down"))
        << result.error().text();
    EXPECT_TRUE(client.stopping());

    RawHttpServer fine(ok_reply);
    RestClient after_stop(fine.base_url(), token, stop);
    EXPECT_FALSE(after_stop.post_watchdog(1200));
    EXPECT_FALSE(after_stop.get_locations());
    EXPECT_EQ(fine.connections(), 0);
}

}  // namespace
}  // namespace corvantis::restapi
