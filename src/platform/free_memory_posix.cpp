#include <malloc.h>

#include "platform/free_memory.hpp"

namespace corvantis::platform {

void keep_freed_memory_for_reuse() {
    // Blocks up to the largest size the allocator allows come from the heap, not from mappings of
    // their own that are unmapped when freed; free space at the heap's top stays until
    // return_free_memory.
    constexpr int largest_heap_block = 32 * 1024 * 1024;
    constexpr int top_kept = 1024 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, largest_heap_block);
    mallopt(M_TRIM_THRESHOLD, top_kept);
}

void return_free_memory() {
    malloc_trim(0);
}

}  // namespace corvantis::platform
