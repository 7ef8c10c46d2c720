#include "restapi/hop.hpp"

#include <algorithm>
#include <string_view>

namespace corvantis::restapi {

std::size_t Hop::on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    return hop.head.take(std::string_view(data, size * count)) ? size * count : 0;
}

std::size_t Hop::on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    if (!hop.keep_body) return size * count;
    if (hop.body.size() + size * count > max_body_size) {
        hop.body_too_large = true;
        return 0;
    }
    // Grown by doubling but never past the bound, so that a body near it takes no twice its size.
    const std::size_t needed = hop.body.size() + size * count;
    if (needed > hop.body.capacity())
        hop.body.reserve(std::min(std::max(needed, 2 * hop.body.capacity()), max_body_size));
    hop.body.append(data, size * count);
    return size * count;
}

}  // namespace corvantis::restapi
