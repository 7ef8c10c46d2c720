#include <malloc.h>

#include "platform/free_memory.hpp"

namespace corvantis::platform {

void return_free_memory() {
    malloc_trim(0);
}

}  // namespace corvantis::platform
