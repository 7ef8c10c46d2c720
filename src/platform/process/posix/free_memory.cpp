#include "platform/process/free_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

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

void prepare_heap(std::size_t bytes) {
    // Blocks below the largest heap block, taken one after another from the heap's top, filled
    // with pages in one call each, then freed back into the top: nothing else may be allocated in
    // between, or it would keep them apart.
    constexpr std::size_t block_size = 16 * 1024 * 1024;
    constexpr std::uintptr_t page = 4096;
    std::vector<void*> blocks;
    blocks.reserve(bytes / block_size + 1);
    for (std::size_t taken = 0; taken < bytes; taken += block_size) {
        const std::size_t size = std::min(block_size, bytes - taken);
        void* block = std::malloc(size);
        if (block == nullptr) break;
        blocks.push_back(block);
        const auto first = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
        if (end > first)
            madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);  // older kernels: no-op
    }
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
}

void return_free_memory() {
    malloc_trim(0);
}

}  // namespace corvantis::platform
