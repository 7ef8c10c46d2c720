#pragma once

namespace corvantis::platform {

// Hands the heap's free pages back to the system, so that the temporaries of a large piece of
// work (a definitions sync: tens of megabytes) do not stay resident until the next one.
void return_free_memory();

}  // namespace corvantis::platform
