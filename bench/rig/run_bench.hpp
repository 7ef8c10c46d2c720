#pragma once

#include <cstdio>
#include <exception>

namespace corvantis::bench {

// Runs a benchmark program's work; a failure is printed with the program's name and exit status 1.
template <typename Work>
int run_bench(const char* program, Work&& work) {
    try {
        work();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}

}  // namespace corvantis::bench
