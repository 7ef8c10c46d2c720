/*
 * Keeps a stop flag and numbered wake callbacks, which run on the requesting thread under the
 * mutex.
 */
#include "platform/process/stop_request.hpp"

namespace corvantis::platform {

void StopRequest::request() {
    // Held during the callbacks: one that adds or removes a waker here would deadlock.
    const std::lock_guard lock(mutex_);
    requested_.store(true, std::memory_order_release);
    for (const auto& [id, wake] : wakers_) wake();
}

// A waker added after the request is not called for it, so look at requested() once registered.
std::uint64_t StopRequest::add_waker(Wake wake) {
    const std::lock_guard lock(mutex_);
    wakers_.emplace(next_id_, std::move(wake));
    return next_id_++;
}

void StopRequest::remove_waker(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    wakers_.erase(id);
}

StopRequest& process_stop_request() {
    static StopRequest stop;
    return stop;
}

}  // namespace corvantis::platform
