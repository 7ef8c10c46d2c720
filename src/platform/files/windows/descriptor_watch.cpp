/*
 * On Windows a descriptor is neither registered nor kept, and waiting for a change gives false at
 * once.
 */
#include "platform/files/descriptor_watch.hpp"

namespace corvantis::platform {

struct DescriptorWatch::Registration {};

DescriptorWatch::DescriptorWatch(const asio::any_io_executor&, int) {}

DescriptorWatch::~DescriptorWatch() = default;

asio::awaitable<bool> DescriptorWatch::changed() {
    co_return false;
}

}  // namespace corvantis::platform
