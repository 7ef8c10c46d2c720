/*
 * Starts the task as a coroutine on the runtime and blocks the calling thread until the task's
 * completion handler stops the runtime.
 */
#include "platform/service/top_level_run.hpp"

#include <asio/co_spawn.hpp>
#include <exception>

namespace corvantis::platform {

void run_top_level(asio::io_context& io, const TopLevelTask& top_level_task, ShutdownWait shutdown, ShellLog& log) {
    asio::co_spawn(io, top_level_task(std::move(shutdown)), [&io, &log](std::exception_ptr failure) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                log.error(e.what());
            }
        }
        // Without this, run() would go on while other tasks or timers still have work pending.
        io.stop();
    });
    io.run();
}

}  // namespace corvantis::platform
