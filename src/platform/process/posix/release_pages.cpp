/*
 * Drops whole pages with madvise(), rounding inwards so that data sharing an edge page is kept.
 */
#include "platform/process/release_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace corvantis::platform {

void release_pages(char* begin, std::size_t size) {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(page - 1);
    // With 4096-byte pages, begin 5000 and size 100 give first 8192 and end 4096: the unsigned
    // difference would wrap.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace corvantis::platform
