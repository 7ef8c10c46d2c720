#include "restapi/hop.hpp"

#include <string_view>

namespace corvantis::restapi {

std::size_t Hop::on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    return hop.head.take(std::string_view(data, size * count)) ? size * count : 0;
}

std::size_t Hop::on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    if (!hop.keep_body) return size * count;
    if (!hop.body.append(std::string_view(data, size * count))) {
        hop.body_too_large = true;
        return 0;
    }
    return size * count;
}

}  // namespace corvantis::restapi
