#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

namespace corvantis::platform {

// A stop request that blocking work can see: set once from any thread (a signal thread, the
// service control handler), it wakes every registered waiter, so that a REST call blocked on
// the runtime's thread ends at once and no further REST write starts.
class StopRequest {
public:
    using Wake = std::function<void()>;

    void request();
    bool requested() const { return requested_.load(std::memory_order_acquire); }

    // `wake` is called from the requesting thread until the returned id is removed; it must be
    // safe to call from any thread.
    std::uint64_t add_waker(Wake wake);
    void remove_waker(std::uint64_t id);

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, Wake> wakers_;
};

// The reason of work that a stop request ended or refused.
inline constexpr std::string_view stopped_text = "stopped: the service is shutting down";

// The process's own stop request: SIGTERM, SIGINT or the Windows stop control.
StopRequest& process_stop_request();

}  // namespace corvantis::platform
