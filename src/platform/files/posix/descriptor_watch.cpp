#include "platform/files/descriptor_watch.hpp"

#include <fcntl.h>
#include <poll.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace corvantis::platform {

struct DescriptorWatch::Registration {
    asio::posix::stream_descriptor descriptor;
};

DescriptorWatch::DescriptorWatch(const asio::any_io_executor& executor, int descriptor) {
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);  // the loop closes its own copy
    if (own >= 0) registration_ = std::make_unique<Registration>(asio::posix::stream_descriptor(executor, own));
}

DescriptorWatch::~DescriptorWatch() = default;

asio::awaitable<bool> DescriptorWatch::changed() {
    if (!registration_) co_return false;
    auto& descriptor = registration_->descriptor;
    // The loop hears of a descriptor that turns readable, not of one that stays so: what came
    // while nobody waited is found by looking. The post lets the loop's other work run first.
    pollfd ready{descriptor.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
        co_await asio::post(descriptor.get_executor(), asio::use_awaitable);
        co_return true;
    }
    asio::error_code error;
    co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

}  // namespace corvantis::platform
