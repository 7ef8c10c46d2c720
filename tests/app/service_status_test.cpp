#include "app/service_status.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace corvantis::app {
namespace {

struct ReportedLines {
    std::vector<std::string> lines;
    ServiceStatus status{"/etc/corvantis/zeldef.xml", [this](std::string_view line) { lines.emplace_back(line); }};
};

// 14:02:11 in the machine's own zone.
ServiceStatus::Clock::time_point at_2_past_2() {
    std::tm fields{};
    fields.tm_year = 126;
    fields.tm_mon = 11;
    fields.tm_mday = 15;
    fields.tm_hour = 14;
    fields.tm_min = 2;
    fields.tm_sec = 11;
    fields.tm_isdst = -1;
    return ServiceStatus::Clock::from_time_t(std::mktime(&fields));
}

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
    reported.status.sync_ended(at_2_past_2(), std::nullopt);
    reported.status.connection_closed();  // never below none
    EXPECT_EQ(reported.lines, (std::vector<std::string>{"listening on [::1]:5000; 0 PO connections",
                                                        "listening on [::1]:5000; 0 PO connections; last sync "
                                                        "14:02:11 succeeded"}));
}

}  // namespace
}  // namespace corvantis::app
