#include "platform/process/free_memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvantis::platform {
namespace {

long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults while 64 MiB are allocated in pieces and written, as a sync's temporaries are. The
// pieces go back whole into the heap's top, so that one run leaves no holes for the next.
long faults_of_large_work() {
    constexpr std::size_t piece = 8 * 1024 * 1024;
    std::vector<void*> pieces;
    pieces.reserve(8);
    const long before = minor_faults();
    for (int i = 0; i < 8; ++i) {
        pieces.push_back(std::malloc(piece));
        std::memset(pieces.back(), 1, piece);
    }
    const long faults = minor_faults() - before;
    for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) std::free(*p);
    return faults;
}

TEST(PrepareHeap, LargeWorkAfterwardsTakesAlmostNoPageFaults) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps large blocks apart from the heap";
#endif
    keep_freed_memory_for_reuse();
    return_free_memory();
    const long cold = faults_of_large_work();
    return_free_memory();
    prepare_heap(80 * 1024 * 1024);
    const long prepared = faults_of_large_work();
    return_free_memory();
    EXPECT_GT(cold, 10'000);  // a fault for each 4 KiB page
    EXPECT_LT(prepared, cold / 10);
}

// A small definitions file must not fault in a whole block of megabytes.
TEST(PrepareHeap, FaultsInNoMoreThanAsked) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps large blocks apart from the heap";
#endif
    keep_freed_memory_for_reuse();
    return_free_memory();
    const long before = minor_faults();
    prepare_heap(64 * 1024);
    EXPECT_LT(minor_faults() - before, 64);  // 16 pages asked for
    return_free_memory();
}

}  // namespace
}  // namespace corvantis::platform
