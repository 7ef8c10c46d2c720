// g++ 12 at -O2 wrongly reports a moved std::variant of guards as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "support/async_rwlock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "harness/run_coroutine.hpp"

namespace corvantis {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Lock = AsyncRwLock<int>;
using Strings = std::vector<std::string>;

// Named requests for the lock, each a task of its own; a granted guard is kept until the test
// releases it by name, so each test reads as a script of requests and releases.
class AsyncRwLockTest : public ::testing::Test {
protected:
    void read(const std::string& name) { start(hold(name, lock.read())); }
    void write(const std::string& name) { start(hold(name, lock.write())); }
    // A request that gives up after `patience`: the lock raced against a timer.
    void write_within(const std::string& name, std::chrono::milliseconds patience) {
        start(hold_within(name, lock.write(), patience));
    }
    void read_within(const std::string& name, std::chrono::milliseconds patience) {
        start(hold_within(name, lock.read(), patience));
    }

    void release(const std::string& name) {
        ASSERT_EQ(held.erase(name), 1u) << name << " was not holding the lock";
        io.poll();
    }
    void wait_until_gave_up(const std::string& name) {
        while (std::find(gave_up.begin(), gave_up.end(), name) == gave_up.end()) {
            ASSERT_NE(io.run_one_for(2s), 0u) << name << " never gave up";
        }
    }

    Lock lock{0};  // outlives the io_context, whose queued tasks refer to it
    asio::io_context io;
    // Keeps poll() from stopping the io_context whenever it runs out of ready work.
    asio::executor_work_guard<asio::io_context::executor_type> busy = asio::make_work_guard(io);
    Strings admitted;
    Strings gave_up;
    std::map<std::string, std::variant<Lock::ReadGuard, Lock::WriteGuard>> held;

private:
    void start(asio::awaitable<void> task) {
        asio::co_spawn(io, std::move(task), asio::detached);
        io.poll();
    }

    template <typename Guard>
    asio::awaitable<void> hold(std::string name, asio::awaitable<Guard> request) {
        keep(name, co_await std::move(request));
    }

    template <typename Guard>
    asio::awaitable<void> hold_within(std::string name, asio::awaitable<Guard> request,
                                      std::chrono::milliseconds patience) {
        asio::steady_timer deadline(co_await asio::this_coro::executor, patience);
        auto outcome = co_await (std::move(request) || deadline.async_wait(asio::use_awaitable));
        if (outcome.index() == 1) {
            gave_up.push_back(name);
            co_return;
        }
        keep(name, std::move(std::get<0>(outcome)));
    }

    template <typename Guard>
    void keep(const std::string& name, Guard guard) {
        admitted.push_back(name);
        held.emplace(name, std::move(guard));
    }
};

TEST_F(AsyncRwLockTest, ReadersShare) {
    read("r1");
    read("r2");
    read("r3");
    EXPECT_EQ(admitted, (Strings{"r1", "r2", "r3"}));
}

TEST_F(AsyncRwLockTest, WriterExcludesReadersAndWriters) {
    write("w1");
    read("r1");
    write("w2");
    EXPECT_EQ(admitted, (Strings{"w1"}));
    release("w1");
    EXPECT_EQ(admitted, (Strings{"w1", "r1"}));
    release("r1");
    EXPECT_EQ(admitted, (Strings{"w1", "r1", "w2"}));
}

TEST_F(AsyncRwLockTest, WriterWaitsForEveryReader) {
    read("r1");
    read("r2");
    write("w1");
    release("r1");
    EXPECT_EQ(admitted, (Strings{"r1", "r2"}));
    release("r2");
    EXPECT_EQ(admitted, (Strings{"r1", "r2", "w1"}));
}

// A queued writer holds back later readers even while readers hold the lock; readers that
// reach the head together enter together, and no one overtakes.
TEST_F(AsyncRwLockTest, ServesWaitersInArrivalOrder) {
    read("r1");
    write("w1");
    read("r2");
    read("r3");
    write("w2");
    read("r4");
    EXPECT_EQ(admitted, (Strings{"r1"}));
    release("r1");
    EXPECT_EQ(admitted, (Strings{"r1", "w1"}));
    release("w1");
    EXPECT_EQ(admitted, (Strings{"r1", "w1", "r2", "r3"}));
    release("r2");
    EXPECT_EQ(admitted, (Strings{"r1", "w1", "r2", "r3"}));
    release("r3");
    EXPECT_EQ(admitted, (Strings{"r1", "w1", "r2", "r3", "w2"}));
    release("w2");
    EXPECT_EQ(admitted, (Strings{"r1", "w1", "r2", "r3", "w2", "r4"}));
}

TEST_F(AsyncRwLockTest, GuardsGiveTheValueAndReleaseOnScopeExit) {
    const int seen = testing::run_coroutine([&]() -> asio::awaitable<int> {
        {
            auto value = co_await lock.write();
            *value = 7;
        }
        auto first = co_await lock.read();
        auto second = co_await lock.read();
        co_return *first + *second;
    }());
    EXPECT_EQ(seen, 14);
    write("w1");
    EXPECT_EQ(admitted, (Strings{"w1"}));
}

// Moving a guard hands over the hold: the moved-from guard must not release it, and a guard
// assigned over releases what it held before.
TEST_F(AsyncRwLockTest, MovedGuardKeepsTheHold) {
    write("w1");
    read("r1");
    {
        auto moved = std::move(held.at("w1"));
        held.erase("w1");
        io.poll();
        EXPECT_EQ(admitted, (Strings{"w1"}));
    }
    io.poll();
    EXPECT_EQ(admitted, (Strings{"w1", "r1"}));

    read("r2");
    write("w2");
    held.at("r1") = std::move(held.at("r2"));
    held.erase("r2");
    io.poll();
    EXPECT_EQ(admitted, (Strings{"w1", "r1", "r2"}));  // one read hold is left
    release("r1");
    EXPECT_EQ(admitted, (Strings{"w1", "r1", "r2", "w2"}));
}

TEST_F(AsyncRwLockTest, ReaderThatGaveUpLeavesNoTrace) {
    write("w1");
    read_within("r1", 1ms);
    wait_until_gave_up("r1");
    release("w1");
    write("w2");
    EXPECT_EQ(admitted, (Strings{"w1", "w2"}));
}

// The writer at the head gives up: the readers queued behind it join the readers inside.
TEST_F(AsyncRwLockTest, WriterThatGaveUpLetsLaterReadersIn) {
    read("r1");
    write_within("w1", 300ms);  // long enough for r2 to queue behind it, even on a busy machine
    read("r2");
    EXPECT_EQ(admitted, (Strings{"r1"}));
    wait_until_gave_up("w1");
    io.poll();
    EXPECT_EQ(admitted, (Strings{"r1", "r2"}));
    read("r3");
    EXPECT_EQ(admitted, (Strings{"r1", "r2", "r3"}));
}

template <typename Guard>
asio::awaitable<void> ask(asio::awaitable<Guard> request) {
    co_await std::move(request);
}

// A waiter may be granted the lock and then lose its task before it runs again (here the
// io_context goes away): the grant must come back, or the lock is held forever.
TEST(AsyncRwLock, GrantToATaskThatNeverResumesIsReturned) {
    Lock lock;
    {
        asio::io_context abandoned;
        const auto busy = asio::make_work_guard(abandoned);
        std::optional<Lock::WriteGuard> writer;
        asio::co_spawn(
            abandoned, [&]() -> asio::awaitable<void> { writer.emplace(co_await lock.write()); }, asio::detached);
        abandoned.poll();
        ASSERT_TRUE(writer);
        asio::co_spawn(abandoned, ask(lock.read()), asio::detached);
        asio::co_spawn(abandoned, ask(lock.write()), asio::detached);
        asio::co_spawn(abandoned, ask(lock.read()), asio::detached);
        abandoned.poll();
        writer.reset();  // grants the first reader; the tasks never run again
    }
    EXPECT_NO_THROW(testing::run_coroutine([&]() -> asio::awaitable<void> {
        auto writer = co_await lock.write();
        *writer = 1;
    }()));
}

}  // namespace
}  // namespace corvantis
