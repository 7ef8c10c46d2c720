#include "restapi/body_buffer.hpp"

#include <cstring>

#include "platform/process/release_pages.hpp"

namespace corvantis::restapi {

bool BodyBuffer::append(std::string_view bytes) {
    if (bytes.size() > limit_ - size_) return false;
    if (bytes.empty()) return true;
    // Left uninitialised on purpose: only what is written becomes resident.
    if (!data_) data_ = std::make_unique_for_overwrite<char[]>(limit_);
    std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

void BodyBuffer::release_before(std::size_t offset) {
    if (offset <= released_ || offset > size_) return;
    platform::release_pages(data_.get() + released_, offset - released_);
    released_ = offset;  // a page cut at `offset` stays: one in each step, a small part
}

}  // namespace corvantis::restapi
