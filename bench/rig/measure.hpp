#pragma once

// Wall time, CPU time and page faults of one piece of work on the calling thread, and medians
// over repeats.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <utility>
#include <vector>

namespace corvantis::bench {

struct Cost {
    double wall_us = 0;
    double cpu_us = 0;        // of the calling thread only: a server thread's work is not ours
    double minor_faults = 0;  // first touches of memory the kernel had to map in
};

inline double thread_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

inline double thread_minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_minflt);
}

template <typename Work>
Cost measure(Work&& work) {
    const double faults_start = thread_minor_faults();
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_us();
    std::forward<Work>(work)();
    const double cpu = thread_cpu_us() - cpu_start;
    const std::chrono::duration<double, std::micro> wall =
        std::chrono::steady_clock::now() - wall_start;
    return {wall.count(), cpu, thread_minor_faults() - faults_start};
}

inline double median(std::vector<double> values) {
    if (values.empty())
        throw std::logic_error("median of nothing");
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// The median of each figure of the costs, each taken on its own.
inline Cost median(const std::vector<Cost>& costs) {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> faults;
    for (const auto& c : costs) {
        wall.push_back(c.wall_us);
        cpu.push_back(c.cpu_us);
        faults.push_back(c.minor_faults);
    }
    return {median(std::move(wall)), median(std::move(cpu)), median(std::move(faults))};
}

}  // namespace corvantis::bench
