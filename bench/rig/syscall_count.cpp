/*
 * Attaches perf to a running process, runs the work in the calling thread, then interrupts perf
 * and parses the CSV file it leaves. Failures to start perf or to get a count come back as error
 * text.
 */
#include "rig/syscall_count.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "rig/temp_folder.hpp"

extern char** environ;

namespace corvantis::bench {

std::expected<double, std::string> count_syscalls(pid_t pid, const std::function<void()>& work) {
    const TempFolder folder;
    const std::string output = (folder.path() / "perf.csv").string();
    const std::string target = std::to_string(pid);
    std::vector<std::string> args = {"perf", "stat", "-x", ",",   "-e", "raw_syscalls:sys_enter",
                                     "-o",   output, "-p", target};
    std::vector<char*> argv;
    // Pointers into `args`, which must not change before the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t perf = -1;
    if (::posix_spawnp(&perf, "perf", nullptr, nullptr, argv.data(), environ) != 0) return std::unexpected("no perf");
    // perf says nothing once it is attached: it is, well within this.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    work();
    ::kill(perf, SIGINT);
    // perf writes its totals when SIGINT ends it, so the file is complete only after this wait.
    int status = 0;
    ::waitpid(perf, &status, 0);
    std::ifstream file(output);
    std::string line;
    while (std::getline(file, line)) {
        if (line.find("raw_syscalls:sys_enter") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string count;
        // With "-x ," the count is the first field: "1234,,raw_syscalls:sys_enter" gives 1234.
        std::getline(fields, count, ',');
        if (count == "<not counted>") return 0.0;  // the process made none
        try {
            return std::stod(count);
        } catch (const std::exception&) {
            // Reached for text such as "<not supported>", which stod rejects.
            return std::unexpected("perf: " + line);
        }
    }
    return std::unexpected("perf counted nothing (exit status " + std::to_string(status) + ")");
}

}  // namespace corvantis::bench
