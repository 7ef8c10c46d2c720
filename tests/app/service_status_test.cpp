/*
 * Checks the status line that the service reports: its wording, when a new one is sent, and how
 * bursts are thinned out. The fixture collects the reported lines with their arrival times. With
 * no spacing, each change that alters the line is reported within the call itself, so the first
 * tests never run the io_context. With a spacing, later changes wait for a timer and arrive only
 * once the io_context runs.
 */
#include "app/service_status.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace corvantis::app {
namespace {

using std::chrono::milliseconds;

struct ReportedLines {
    explicit ReportedLines(milliseconds least_spacing = milliseconds(0)) : spacing(least_spacing) {}

    asio::io_context io;
    milliseconds spacing;
    std::vector<std::string> lines;
    std::vector<std::chrono::steady_clock::time_point> times;
    // Declared last because it is built from `io` and `spacing` and its callback fills `lines` and
    // `times`. The path is absolute, while the expected lines name just zeldef.xml.
    ServiceStatus status{io.get_executor(), "/etc/corvantis/zeldef.xml",
                         [this](std::string_view line) {
                             // The line arrives as a view, so it is copied for the comparison
                             // later.
                             lines.emplace_back(line);
                             times.push_back(std::chrono::steady_clock::now());
                         },
                         spacing};
};

// 14:02:11 in the machine's own zone.
ServiceStatus::Clock::time_point at_2_past_2() {
    std::tm fields{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 15 December 2026.
    fields.tm_year = 126;
    fields.tm_mon = 11;
    fields.tm_mday = 15;
    fields.tm_hour = 14;
    fields.tm_min = 2;
    fields.tm_sec = 11;
    // -1 lets mktime find out whether daylight saving time applies; a fixed value could shift the
    // hour in some zones.
    fields.tm_isdst = -1;
    return ServiceStatus::Clock::from_time_t(std::mktime(&fields));
}

// Six calls give six lines. A failed sync stays in the line while connections come and go, until
// the next sync's result replaces it.
TEST(ServiceStatus, SaysWhereItListensHowManyConnectionsAndHowTheLastSyncEnded) {
    ReportedLines reported;
    reported.status.listening("127.0.0.1:5000");
    reported.status.connection_opened();
    reported.status.sync_ended(at_2_past_2(), "Failed to get locations: http://h/Locations: status code 503");
    reported.status.connection_opened();
    reported.status.connection_closed();
    reported.status.sync_ended(at_2_past_2(), std::nullopt);
    EXPECT_EQ(reported.lines,
              (std::vector<std::string>{
                  "listening on 127.0.0.1:5000; 0 PO connections",
                  "listening on 127.0.0.1:5000; 1 PO connection",
                  "listening on 127.0.0.1:5000; 1 PO connection; last sync 14:02:11 failed: Failed to get locations: "
                  "http://h/Locations: status code 503; edit or touch zeldef.xml to retry",
                  "listening on 127.0.0.1:5000; 2 PO connections; last sync 14:02:11 failed: Failed to get locations: "
                  "http://h/Locations: status code 503; edit or touch zeldef.xml to retry",
                  "listening on 127.0.0.1:5000; 1 PO connection; last sync 14:02:11 failed: Failed to get locations: "
                  "http://h/Locations: status code 503; edit or touch zeldef.xml to retry",
                  "listening on 127.0.0.1:5000; 1 PO connection; last sync 14:02:11 succeeded",
              }));
}

TEST(ServiceStatus, ReportsOnlyWhatChanged) {
    ReportedLines reported;
    reported.status.listening("[::1]:5000");
    reported.status.sync_ended(at_2_past_2(), std::nullopt);
    // Same time and same result, so the line would read the same and is not sent again.
    reported.status.sync_ended(at_2_past_2(), std::nullopt);
    reported.status.connection_closed();  // never below none
    EXPECT_EQ(reported.lines, (std::vector<std::string>{"listening on [::1]:5000; 0 PO connections",
                                                        "listening on [::1]:5000; 0 PO connections; last sync "
                                                        "14:02:11 succeeded"}));
}

// A burst of changes is one update at once and one trailing update with the last state, no
// sooner than the spacing after the first; a change after a quiet spacing goes out at once.
TEST(ServiceStatus, ChangesWithinTheSpacingAreOneTrailingUpdateWithTheLastState) {
    ReportedLines reported(milliseconds(200));
    reported.status.listening("127.0.0.1:5000");
    for (int i = 0; i < 1000; ++i) {
        reported.status.connection_opened();
        reported.status.connection_closed();
    }
    // The 1000 pairs before cancel out, so this one leaves the count at 1, the state the trailing
    // update has to show.
    reported.status.connection_opened();
    // The io_context has not run yet, so the line from listening() stands alone.
    EXPECT_EQ(reported.lines.size(), 1u);
    reported.io.run();  // until the trailing update
    ASSERT_EQ(reported.lines, (std::vector<std::string>{"listening on 127.0.0.1:5000; 0 PO connections",
                                                        "listening on 127.0.0.1:5000; 1 PO connection"}));
    // Leaves 10 ms of slack below the spacing of 200 ms, as the times are taken inside the
    // callback.
    EXPECT_GE(reported.times[1] - reported.times[0], milliseconds(190));

    // Longer than the spacing, so the next change is reported without running the io_context.
    std::this_thread::sleep_for(milliseconds(220));
    reported.status.connection_closed();
    EXPECT_EQ(reported.lines.back(), "listening on 127.0.0.1:5000; 0 PO connections");
    EXPECT_EQ(reported.lines.size(), 3u);

    // Back to the state sent last before the spacing is over: nothing more to tell.
    reported.status.connection_opened();
    reported.status.connection_closed();
    // run() stopped the io_context when it ran out of work. Without restart() the next run() would
    // return at once, and an update still waiting would go unnoticed.
    reported.io.restart();
    reported.io.run();
    EXPECT_EQ(reported.lines.size(), 3u);
}

}  // namespace
}  // namespace corvantis::app
