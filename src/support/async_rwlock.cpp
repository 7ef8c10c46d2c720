#include "support/async_rwlock.hpp"

namespace corvantis {

// One queued request, living in the frame of the coroutine that waits. It parks on its own
// timer until the gate cancels that timer to grant it. Should the frame go away first (the
// coroutine cancelled or destroyed), it takes itself out of the queue, or hands back a grant
// that its coroutine never got to see.
class FairRwGate::Waiter {
public:
    Waiter(FairRwGate& gate, LockAccess access, const asio::any_io_executor& executor)
        : gate_(gate), access_(access), timer_(executor, asio::steady_timer::time_point::max()) {
        gate_.queue_.push_back(this);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    ~Waiter() {
        if (claimed_) return;
        if (granted_) {
            gate_.release(access_);
            return;
        }
        std::erase(gate_.queue_, this);
        // A writer leaving the head may let the readers behind it in.
        gate_.grant_waiting();
    }

    LockAccess access() const { return access_; }

    void grant() {
        granted_ = true;
        timer_.cancel();
    }

    // Called right after queuing, before anything else can run and grant.
    asio::awaitable<void> wait_for_grant() {
        // The grant ends the wait as a cancellation does; `granted_` tells the two apart.
        asio::error_code ended;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ended));
        if (!granted_) throw asio::system_error(asio::error::operation_aborted);
        claimed_ = true;
    }

private:
    FairRwGate& gate_;
    LockAccess access_;
    asio::steady_timer timer_;
    bool granted_ = false;
    bool claimed_ = false;
};

asio::awaitable<void> FairRwGate::acquire(LockAccess access) {
    if (queue_.empty() && admits(access)) {
        enter(access);
        co_return;
    }
    Waiter waiter(*this, access, co_await asio::this_coro::executor);
    co_await waiter.wait_for_grant();
}

void FairRwGate::release(LockAccess access) {
    if (access == LockAccess::Read) {
        --readers_;
    } else {
        writing_ = false;
    }
    grant_waiting();
}

bool FairRwGate::admits(LockAccess access) const {
    return access == LockAccess::Read ? !writing_ : !writing_ && readers_ == 0;
}

void FairRwGate::enter(LockAccess access) {
    if (access == LockAccess::Read) {
        ++readers_;
    } else {
        writing_ = true;
    }
}

void FairRwGate::grant_waiting() {
    while (!queue_.empty() && admits(queue_.front()->access())) {
        Waiter* next = queue_.front();
        queue_.pop_front();
        enter(next->access());
        next->grant();
    }
}

}  // namespace corvantis
