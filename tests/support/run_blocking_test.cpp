#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "harness/run_coroutine.hpp"
#include "platform/process/blocking.hpp"

namespace corvantis {
namespace {

using namespace std::chrono_literals;

TEST(RunBlockingTest, GivesTheJobsResult) {
    auto text = testing::run_coroutine(platform::run_blocking([] { return std::string("read"); }));
    EXPECT_EQ(text, "read");
}

// A stop abandons a job still running (a look-up that hangs): the waiter's io_context is
// destroyed first, and the job ends later without touching it. Under AddressSanitizer a job
// that still reaches the waiter's channel fails here as a use after free.
TEST(RunBlockingTest, AJobThatOutlivesItsWaitersRuntimeTouchesNothingOfIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished = 0;
    constexpr int jobs = 8;
    {
        asio::io_context io;
        for (int i = 0; i < jobs; ++i) {
            asio::co_spawn(io, platform::run_blocking([released, &finished] {
                               released.wait();
                               ++finished;
                               return std::string(1000, 'x');
                           }),
                           asio::detached);
        }
        io.run_for(50ms);  // every waiter is now suspended on its channel
    }
    release.set_value();
    for (int i = 0; i < 500 && finished < jobs; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);  // the jobs' last steps after counting
    EXPECT_EQ(finished, jobs);
}

// A waiter abandoned by a stop while its io_context still runs returns at once.
TEST(RunBlockingTest, ACancelledWaiterReturnsWithoutWaitingForTheJob) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    asio::io_context io;
    asio::cancellation_signal stop;
    std::atomic<bool> ended = false;
    asio::co_spawn(io, platform::run_blocking([released] {
                       released.wait();
                       return 1;
                   }),
                   asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr, int) { ended = true; }));
    io.run_for(20ms);
    stop.emit(asio::cancellation_type::terminal);
    io.run_for(200ms);
    EXPECT_TRUE(ended);
    release.set_value();
    std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace corvantis
