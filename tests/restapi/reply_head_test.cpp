#include "restapi/reply_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvantis::restapi {
namespace {

// The head as the header callback gives it, ended with libcurl's status `code`.
ReplyHead head_of(const std::vector<std::string>& lines, long code = 200) {
    ReplyHead head;
    for (const auto& line : lines) {
        if (head.take(line + "\r\n") == ReplyHead::Line::EndOfHead) head.end(code);
    }
    return head;
}

TEST(ReplyHead, KeepAliveTimeIsReadAndBounded) {
    using std::chrono::seconds;
    const std::pair<std::vector<std::string>, std::optional<seconds>> cases[] = {
        {{"Keep-Alive: timeout=5, max=100"}, seconds(5)},
        {{"keep-alive:  max=3 ,  TIMEOUT = 7 "}, seconds(7)},
        {{"Keep-Alive: timeout=9223372036"}, ReplyHead::longest_keep_alive},
        {{"Keep-Alive: timeout=99999999999999999999999"}, ReplyHead::longest_keep_alive},
        {{"Keep-Alive: timeout=-1"}, std::nullopt},
        {{"Keep-Alive: timeout=5s"}, std::nullopt},
        {{"Keep-Alive: timeout="}, std::nullopt},
        // A second header without a time-out leaves the first one's standing.
        {{"Keep-Alive: timeout=4", "Keep-Alive: max=10"}, seconds(4)},
        {{"Keep-Alive: timeout=4", "Keep-Alive: timeout=2"}, seconds(2)},
    };
    for (const auto& [headers, expected] : cases) {
        std::vector<std::string> lines{"HTTP/1.1 200 OK"};
        lines.insert(lines.end(), headers.begin(), headers.end());
        lines.emplace_back("");
        EXPECT_EQ(head_of(lines).keep_alive, expected) << headers.front();
    }
}

TEST(ReplyHead, ReasonIsTheWordsAfterTheCodeHoweverSpaced) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 404 Not Found", "Not Found"},
        {"HTTP/1.1  500 Internal Server Error", "Internal Server Error"},
        {"HTTP/1.1 202", ""},
        {"HTTP/1.1 202 ", ""},
        {"HTTP/2 65736 Nope", "Nope"},
        {"HTTP/1.1", ""},
    };
    for (const auto& [status_line, reason] : cases) EXPECT_EQ(head_of({status_line, ""}).reason, reason) << status_line;
}

TEST(ReplyHead, StatusIsTheOneGivenAndAnInterimHeadIsNotTheEnd) {
    ReplyHead head;
    EXPECT_EQ(head.take("HTTP/1.1 100 Continue\r\n"), ReplyHead::Line::Taken);
    EXPECT_EQ(head.take("\r\n"), ReplyHead::Line::EndOfHead);
    head.end(100);
    EXPECT_FALSE(head.complete);
    head.take("HTTP/1.1 201 Created\r\n");
    head.take("Location: /x\r\n");
    head.take("\r\n");
    head.end(201);
    EXPECT_TRUE(head.complete);
    EXPECT_EQ(head.status, 201);
    EXPECT_EQ(head.location, "/x");
}

TEST(ReplyHead, AnEmptyLocationIsNone) {
    EXPECT_EQ(head_of({"HTTP/1.1 307 Moved", "Location: ", ""}, 307).location, std::nullopt);
    EXPECT_EQ(head_of({"HTTP/1.1 307 Moved", "Location:", ""}, 307).location, std::nullopt);
}

TEST(ReplyHead, GrowsNoFurtherThanItsBound) {
    ReplyHead head;
    head.take("HTTP/1.1 200 OK\r\n");
    const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
    ReplyHead::Line last = ReplyHead::Line::Taken;
    for (int i = 0; i < 200 && last != ReplyHead::Line::TooLarge; ++i) last = head.take(line);
    EXPECT_EQ(last, ReplyHead::Line::TooLarge);
    EXPECT_TRUE(head.too_large);
    EXPECT_LE(head.size, ReplyHead::max_size + line.size());
}

}  // namespace
}  // namespace corvantis::restapi
