#include "platform/files/descriptor_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <vector>

namespace corvantis::platform {
namespace {

class DescriptorWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(pipe_), 0); }
    void TearDown() override {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    void write_byte() { ASSERT_EQ(::write(pipe_[1], "x", 1), 1); }
    void drain() {
        char byte = 0;
        ASSERT_EQ(::read(pipe_[0], &byte, 1), 1);
    }

    // Lets the loop run (and take in what the system told it) for a while.
    asio::awaitable<void> pause() {
        asio::steady_timer timer(io_, std::chrono::milliseconds(50));
        co_await timer.async_wait(asio::use_awaitable);
    }

    // Waits for the first change of `descriptor`; the answer lands in first_change_.
    void await_first_change(int descriptor) {
        auto wait = [this, descriptor]() -> asio::awaitable<void> {
            DescriptorWatch watch(io_.get_executor(), descriptor);
            first_change_ = co_await watch.changed();
        };
        asio::co_spawn(io_, wait, asio::detached);
    }

    int pipe_[2] = {-1, -1};
    asio::io_context io_;
    std::optional<bool> first_change_;
};

// The watch is registered once: a change that comes while nobody waits, and that the loop hears
// of meanwhile, is not lost for the next wait.
TEST_F(DescriptorWatchTest, TellsEveryChangeAlsoOneThatCameBetweenWaits) {
    std::vector<bool> seen;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            DescriptorWatch watch(io_.get_executor(), pipe_[0]);
            write_byte();
            seen.push_back(co_await watch.changed());
            drain();
            write_byte();
            co_await pause();
            seen.push_back(co_await watch.changed());
            drain();
            co_await pause();
            write_byte();
            seen.push_back(co_await watch.changed());
        },
        asio::detached);
    io_.run_for(std::chrono::seconds(5));
    EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
}

TEST_F(DescriptorWatchTest, WaitsWhileNothingChanges) {
    await_first_change(pipe_[0]);
    io_.run_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(first_change_.has_value());
    write_byte();
    io_.restart();
    io_.run_for(std::chrono::seconds(5));
    EXPECT_EQ(first_change_, true);
}

TEST_F(DescriptorWatchTest, ADescriptorThatCannotBeTakenNeverChanges) {
    await_first_change(-1);
    io_.run_for(std::chrono::seconds(5));
    EXPECT_EQ(first_change_, false);
}

}  // namespace
}  // namespace corvantis::platform
