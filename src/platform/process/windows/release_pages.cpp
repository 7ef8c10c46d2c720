#include "platform/process/release_pages.hpp"

#include <windows.h>

#include <cstdint>

namespace corvantis::platform {

void release_pages(char* begin, std::size_t size) {
    constexpr std::uintptr_t page = 4096;
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(page - 1);
    // The content is not wanted any more: the pages are dropped instead of being written to the
    // page file, and leave the working set when the system trims it.
    if (end > first) VirtualAlloc(reinterpret_cast<void*>(first), end - first, MEM_RESET, PAGE_READWRITE);
}

}  // namespace corvantis::platform
