#pragma once

#include <cstddef>

namespace corvantis::platform {

// Hands the whole pages inside [begin, begin + size) of a block of its own back to the system:
// they stop being resident, and what they held is gone. For memory whose content will not be
// read again; the block itself stays allocated and is freed as usual.
void release_pages(char* begin, std::size_t size);

}  // namespace corvantis::platform
