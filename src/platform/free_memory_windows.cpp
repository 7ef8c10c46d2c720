/*
 * Asks the C runtime to give unused heap memory back to the system.
 */
#include <malloc.h>

#include "platform/free_memory.hpp"

namespace corvantis::platform {

void return_free_memory() {
    _heapmin();
}

}  // namespace corvantis::platform
