#include "platform/process/free_memory.hpp"

#include <malloc.h>

namespace corvantis::platform {

void keep_freed_memory_for_reuse() {}  // the Windows heap keeps freed blocks for reuse already

void prepare_heap(std::size_t) {}  // page faults are cheap enough there to be left as they come

void return_free_memory() {
    _heapmin();
}

}  // namespace corvantis::platform
