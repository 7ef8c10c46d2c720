#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>

namespace corvantis::bench {

// The system calls that every thread of process `pid` makes while `work` runs, counted by
// `perf stat` on the raw_syscalls:sys_enter tracepoint; the error says why they could not be.
std::expected<double, std::string> count_syscalls(pid_t pid, const std::function<void()>& work);

}  // namespace corvantis::bench
