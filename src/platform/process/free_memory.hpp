#pragma once

#include <cstddef>

namespace corvantis::platform {

// Lets the heap keep what is freed, large blocks included, for the next allocations instead of
// handing each back to the system at once. A definitions sync builds and drops tens of megabytes
// of temporaries; memory handed back and taken again costs a page fault per 4 KiB (about 10 us
// each on a virtual machine), more than the sync's own work. Call once at start.
void keep_freed_memory_for_reuse();

// Faults in `bytes` more of the heap at once, for a large piece of work about to start: one
// call instead of a fault per page.
void prepare_heap(std::size_t bytes);

// Hands the heap's free pages back to the system, so that the temporaries of a large piece of
// work (a definitions sync) do not stay resident until the next one.
void return_free_memory();

}  // namespace corvantis::platform
