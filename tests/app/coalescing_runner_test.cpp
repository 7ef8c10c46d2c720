/*
 * Checks that requests arriving while a job runs are merged into a single further run, and that a
 * stop drops that run. The fixture's job suspends on a timer that never expires, so a test decides
 * when it ends. Everything happens on the test's own thread: handlers run only inside poll(),
 * which returns as soon as nothing is ready. The counters can therefore be read between steps
 * without locks or waiting.
 */
#include "app/coalescing_runner.hpp"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

namespace corvantis::app {
namespace {

// Jobs that run until the test lets the running one end.
struct Jobs {
    asio::io_context io;
    // Keeps poll() from stopping the io_context whenever it runs out of ready work.
    asio::executor_work_guard<asio::io_context::executor_type> busy = asio::make_work_guard(io);
    asio::steady_timer gate{io};
    int started = 0;
    int ended = 0;
    bool stopping = false;
    // Both callbacks hold `this`, so a Jobs object must stay where it was built. The runner is
    // declared last and thus destroyed first, while the io_context and the flags it uses still
    // exist.
    std::unique_ptr<CoalescingRunner> runner = std::make_unique<CoalescingRunner>(
        io.get_executor(), [this] { return job(this); }, [this] { return stopping; });

    static asio::awaitable<void> job(Jobs* jobs) {
        ++jobs->started;
        // With no reachable expiry, the wait ends through cancel() alone.
        jobs->gate.expires_at(std::chrono::steady_clock::time_point::max());
        // as_tuple delivers the cancellation as a value; as an exception it would skip the count
        // of ended jobs below.
        co_await jobs->gate.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        ++jobs->ended;
    }

    void request(int times = 1) {
        // The requests are all made before poll() lets a handler run, so they are pending
        // together.
        for (int i = 0; i < times; ++i) runner->request();
        io.poll();
    }

    void end_running_job() {
        gate.cancel();
        // This one poll() finishes the cancelled job and also starts the waiting one, which then
        // suspends on the gate again.
        io.poll();
    }
};

TEST(CoalescingRunner, RequestsWhileAJobRunsMakeOneMoreRun) {
    Jobs jobs;
    jobs.request();
    EXPECT_EQ(jobs.started, 1);
    jobs.request(10);
    EXPECT_EQ(jobs.started, 1) << "a second job ran beside the first";
    jobs.end_running_job();
    EXPECT_EQ(jobs.started, 2) << "the waiting job did not start when the first ended";
    jobs.end_running_job();
    EXPECT_EQ(jobs.started, 2) << "ten requests while one ran made more than one run";
    EXPECT_EQ(jobs.ended, 2);
    jobs.request();
    EXPECT_EQ(jobs.started, 3) << "a request after the runs ended started nothing";
}

TEST(CoalescingRunner, RequestsReadyTogetherMakeOneRun) {
    Jobs jobs;
    // Calls the runner directly, since Jobs::request() would poll and start the job.
    for (int i = 0; i < 5; ++i) jobs.runner->request();
    EXPECT_EQ(jobs.started, 0) << "the job ran inside request(), before the other requests could join it";
    jobs.io.poll();
    jobs.end_running_job();
    EXPECT_EQ(jobs.started, 1);
    EXPECT_EQ(jobs.ended, 1);
}

TEST(CoalescingRunner, StopDropsTheWaitingRunAndStartsNone) {
    struct Case {
        const char* name;
        void (*stop)(Jobs&);
    };
    const Case cases[] = {
        {"runner ended", [](Jobs& jobs) { jobs.runner.reset(); }},
        {"stop requested", [](Jobs& jobs) { jobs.stopping = true; }},
    };
    for (const auto& c : cases) {
        Jobs jobs;
        jobs.request();
        jobs.request();  // waits
        c.stop(jobs);
        // The job holds a pointer to Jobs, not to the runner, so it can still finish after the
        // runner is gone.
        jobs.end_running_job();
        EXPECT_EQ(jobs.ended, 1) << c.name << ": the running job did not end by itself";
        EXPECT_EQ(jobs.started, 1) << c.name << ": the waiting job ran after the stop";
        // In the first case the runner no longer exists, and Jobs::request() would dereference a
        // null pointer.
        if (jobs.runner) jobs.request();
        EXPECT_EQ(jobs.started, 1) << c.name << ": a request after the stop started a job";
    }
}

}  // namespace
}  // namespace corvantis::app
