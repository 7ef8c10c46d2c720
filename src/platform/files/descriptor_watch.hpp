#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>

namespace corvantis::platform {

// A watch descriptor (owned elsewhere and left open) on the event loop, registered once for all
// its waits: `while (co_await watch.changed()) ...`. Windows has no such descriptors: there the
// watch never changes.
class DescriptorWatch {
public:
    DescriptorWatch(const asio::any_io_executor& executor, int descriptor);
    ~DescriptorWatch();
    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

    // True once the descriptor has something to read; false when the wait is cancelled or
    // cannot be made.
    asio::awaitable<bool> changed();

private:
    struct Registration;
    std::unique_ptr<Registration> registration_;  // none when the descriptor could not be taken
};

}  // namespace corvantis::platform
