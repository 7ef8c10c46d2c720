// One program for the costs per message: decoding and encoding, the log lines, the REST post.

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
