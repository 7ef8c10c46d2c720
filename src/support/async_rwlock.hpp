#pragma once

// A fair asynchronous readers-writer lock for coroutines on one single-threaded io_context.
// Waiters are served in the order they asked: a waiting writer holds back every later reader,
// and readers that reach the head of the queue together are let in together. The lock must
// outlive its guards and its waiting coroutines.
//
//   auto table = co_await lock.write();   // suspends until granted
//   table->clear();                        // released when `table` goes out of scope

#include <asio.hpp>
#include <cstddef>
#include <deque>
#include <type_traits>
#include <utility>

namespace corvantis {

enum class LockAccess { Read, Write };

// The queue and the grant rule, without the guarded value.
class FairRwGate {
public:
    FairRwGate() = default;
    FairRwGate(const FairRwGate&) = delete;
    FairRwGate& operator=(const FairRwGate&) = delete;

    // Completes once `access` is granted; throws asio::system_error when the waiting coroutine
    // is cancelled, leaving no trace in the queue.
    asio::awaitable<void> acquire(LockAccess access);
    void release(LockAccess access);

private:
    class Waiter;

    bool admits(LockAccess access) const;
    void enter(LockAccess access);
    void grant_waiting();

    std::deque<Waiter*> queue_;
    std::size_t readers_ = 0;
    bool writing_ = false;
};

template <typename T>
class AsyncRwLock {
public:
    explicit AsyncRwLock(T value = T{}) : value_(std::move(value)) {}

    template <LockAccess Access>
    class Guard {
    public:
        using Value = std::conditional_t<Access == LockAccess::Read, const T, T>;

        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }

        Value& operator*() const { return lock_->value_; }
        Value* operator->() const { return &lock_->value_; }

    private:
        friend AsyncRwLock;
        explicit Guard(AsyncRwLock& lock) : lock_(&lock) {}
        void release() {
            if (lock_ != nullptr) lock_->gate_.release(Access);
        }

        AsyncRwLock* lock_ = nullptr;
    };
    using ReadGuard = Guard<LockAccess::Read>;
    using WriteGuard = Guard<LockAccess::Write>;

    asio::awaitable<ReadGuard> read() {
        co_await gate_.acquire(LockAccess::Read);
        co_return ReadGuard(*this);
    }

    asio::awaitable<WriteGuard> write() {
        co_await gate_.acquire(LockAccess::Write);
        co_return WriteGuard(*this);
    }

private:
    FairRwGate gate_;
    T value_;
};

}  // namespace corvantis
