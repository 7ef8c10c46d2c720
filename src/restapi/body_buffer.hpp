#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace corvantis::restapi {

// A reply body as it arrives, up to a bound. Its block is taken once, at the bound's size, on
// the first byte, and never moves: the pages of a fresh block that nothing has written to take
// no memory, so the resident size follows the bytes received, and no growth step copies the body
// or leaves a freed block behind in the heap.
class BodyBuffer {
public:
    explicit BodyBuffer(std::size_t limit) : limit_(limit) {}

    // False, and nothing kept, when the bytes would take the body past the bound.
    bool append(std::string_view bytes);

    std::string_view view() const { return {data_.get(), size_}; }
    operator std::string_view() const { return view(); }
    std::size_t size() const { return size_; }

    // The body before `offset` will not be read again: its whole pages stop being resident and
    // read as undefined bytes.
    void release_before(std::size_t offset);

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
    std::size_t limit_;
};

}  // namespace corvantis::restapi
