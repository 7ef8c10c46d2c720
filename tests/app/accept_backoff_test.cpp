/*
 * Pins down how the accept loop's backoff treats errors: which ones call for a pause, how long the
 * pauses grow, and how often an error may be logged. Pauses and log lines are tested apart, each
 * on a fresh object. The log test passes in its own time points, so nothing here sleeps or depends
 * on the speed of the machine.
 */
#include "app/accept_backoff.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <vector>

namespace corvantis::app {
namespace {

using std::chrono::milliseconds;

// The category counts as well as the number: EMFILE is accepted from the system categories of both
// std and Asio, but not from the generic one.
TEST(AcceptBackoffTest, OnlyExhaustedResourcesCallForAPause) {
    const struct {
        std::error_code error;
        bool exhausted;
    } cases[] = {
        {std::error_code(EMFILE, std::system_category()), true},
        {std::error_code(ENFILE, std::system_category()), true},
        {std::error_code(ENOBUFS, std::system_category()), true},
        {std::error_code(ENOMEM, std::system_category()), true},
        {asio::error::no_descriptors, true},  // as the accept reports it
        {std::error_code(ENFILE, asio::system_category()), true},
        {std::error_code(EMFILE, std::generic_category()), false},  // not an error of the system
        {std::error_code(ECONNABORTED, std::system_category()), false},
        {std::error_code(EPERM, std::system_category()), false},
        {asio::error::operation_aborted, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AcceptBackoff::exhausted(c.error), c.exhausted) << c.error.message();
}

TEST(AcceptBackoffTest, PauseDoublesUpToASecondAndStartsAgainAfterASuccess) {
    AcceptBackoff backoff;
    std::vector<milliseconds> pauses;
    for (int i = 0; i < 10; ++i) pauses.push_back(backoff.next_pause());
    // Doubling from 10 ms gives 640 at the seventh call; the eighth would be 1280 and is cut to
    // 1000, where it stays.
    const std::vector<milliseconds> expected = {
        milliseconds(10),  milliseconds(20),  milliseconds(40),   milliseconds(80),   milliseconds(160),
        milliseconds(320), milliseconds(640), milliseconds(1000), milliseconds(1000), milliseconds(1000)};
    EXPECT_EQ(pauses, expected);
    backoff.reset();
    EXPECT_EQ(backoff.next_pause(), milliseconds(10));
}

TEST(AcceptBackoffTest, OneLineASecondCountingThoseHeldBack) {
    AcceptBackoff backoff;
    const auto start = AcceptBackoff::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_EQ(backoff.admit_line(start), 0u);  // the first error shows at once
    EXPECT_EQ(backoff.admit_line(start + milliseconds(10)), std::nullopt);
    EXPECT_EQ(backoff.admit_line(start + milliseconds(500)), std::nullopt);
    EXPECT_EQ(backoff.admit_line(start + milliseconds(999)), std::nullopt);
    // The second runs from the last line shown, not from the last one held back, which was 1 ms
    // ago. The result counts the three held back at 10, 500 and 999 ms.
    EXPECT_EQ(backoff.admit_line(start + milliseconds(1000)), 3u);
    EXPECT_EQ(backoff.admit_line(start + milliseconds(2500)), 0u);
    EXPECT_EQ(backoff.admit_line(start + milliseconds(2600)), std::nullopt);
    // 1100 ms after the line at 2500; the count began again there, so just the one at 2600 is in
    // it.
    EXPECT_EQ(backoff.admit_line(start + milliseconds(3600)), 1u);
}

}  // namespace
}  // namespace corvantis::app
