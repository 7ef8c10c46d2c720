/*
 * Runs the service as a child process and measures it from outside. The constructor writes the
 * settings and definitions into the object's own folder, spawns the binary with an environment
 * that points at them, and returns only when the log shows that it is serving. The measuring
 * methods then parse files under /proc for the child's pid, each call reading them afresh.
 * Stopping also reaps the child.
 */
#include "rig/service_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "harness/raw_http_server.hpp"

extern char** environ;

namespace corvantis::bench {
namespace {

using namespace std::chrono_literals;

std::string settings_xml(int port, const std::string& rest_url, const std::string& zel_file) {
    return "<Settings>\n  <ServerAddress>127.0.0.1:" + std::to_string(port) + "</ServerAddress>\n  <RestApiUrl>" +
           rest_url + "</RestApiUrl>\n  <BearerToken>" + std::string(BEARER_TOKEN) + "</BearerToken>\n  <ZelFile>" +
           zel_file + "</ZelFile>\n</Settings>\n";
}

// This process's environment without the service's own variables, then `extra`.
std::vector<std::string> service_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // Dropped so that settings exported in the caller's shell can't leak into the run or stand
        // beside the same name in `extra`.
        if (entry.starts_with("CORVANTIS_") || entry.starts_with("NOTIFY_SOCKET=")) continue;
        env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A file that can't be opened gives an empty string, which lets the start-up wait poll the log
// before the service has created it.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// With WNOHANG, waitpid returns 0 at once while the child runs. When it returns the pid, it has
// also reaped the child.
bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& rest_url, std::string_view zeldef_xml)
    : port_(testing::closed_port()) {
    const std::string zel_file = folder_.write("zeldef.xml", zeldef_xml);
    const std::string settings = folder_.write("settings.xml", settings_xml(port_, rest_url, zel_file));
    const std::string stderr_file = (folder_.path() / "stderr").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Kept in a file so that a failed start can quote it in its error.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string binary = CORVANTIS_BINARY;
    std::vector<std::string> env = service_environment(
        {"CORVANTIS_CONFIG_FILE=" + settings, "CORVANTIS_LOG_LOCATION=" + (folder_.path() / "log").string()});
    // These pointers lead into the strings of `env`, which must stay alive and unchanged until the
    // spawn; the null pointer marks the end of the list.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    const int spawned = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + binary);
    // The destructor doesn't run when a constructor throws, so a child that never got ready has to
    // be stopped here.
    try {
        wait_until_serving();
    } catch (...) {
        stop();
        throw;
    }
}

ServiceProcess::~ServiceProcess() {
    stop();
}

void ServiceProcess::stop() const {
    ::kill(pid_, SIGTERM);
    // 500 polls, 10 ms apart, make up the 5 s of grace.
    for (int i = 0; i < 500; ++i) {
        if (exited(pid_)) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void ServiceProcess::wait_until_serving() const {
    // 1500 polls of 10 ms give the 15 s in the error text. The searched words must match the
    // service's log line, or every start fails.
    for (int i = 0; i < 1500; ++i) {
        if (log_text().find("starting accept loop") != std::string::npos) return;
        // Fails at once for a dead child instead of using up the wait.
        if (exited(pid_)) {
            throw std::runtime_error("corvantis ended at start-up:\n" + log_text() +
                                     read_file((folder_.path() / "stderr").string()));
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("corvantis did not start serving within 15 s:\n" + log_text());
}

std::string ServiceProcess::log_text() const {
    return read_file((folder_.path() / "log" / "corvantis.log").string());
}

// `field` must include its colon: stol skips the blanks after it and stops at the unit, so "VmRSS:
// 5120 kB" gives 5120.
long ServiceProcess::status_kib(std::string_view field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    throw std::runtime_error("no " + std::string(field) + " for process " + std::to_string(pid_));
}

ServiceProcess::Shared ServiceProcess::shared_memory() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/smaps_rollup");
    Shared shared;
    for (std::string line; std::getline(in, line);) {
        const auto value = [&](std::string_view field) { return std::stol(line.substr(field.size())); };
        // The colon keeps out longer names such as "Pss_Anon:". The private figure is a sum: 300
        // clean and 900 dirty give 1200.
        if (line.starts_with("Pss:")) shared.proportional_kib = value("Pss:");
        if (line.starts_with("Private_Clean:")) shared.private_kib += value("Private_Clean:");
        if (line.starts_with("Private_Dirty:")) shared.private_kib += value("Private_Dirty:");
    }
    // A running process maps some memory, so 0 means that no Pss line was read.
    if (shared.proportional_kib == 0) throw std::runtime_error("no smaps_rollup for process " + std::to_string(pid_));
    return shared;
}

ServiceProcess::Cpu ServiceProcess::cpu() const {
    // Fields after the command name, which is in parentheses and may hold blanks:
    // state(3) ... minflt(10) cminflt(11) majflt(12) cmajflt(13) utime(14) stime(15), times in
    // clock ticks.
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // The last ')' is searched because the name itself may contain one; 2 more characters lead to
    // the state, field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Seven reads pass fields 3 to 9, so the next is field 10; the three reads further down pass
    // 11 to 13.
    for (int i = 3; i < 10; ++i) fields >> field;
    double minor_faults = 0;
    fields >> minor_faults;
    for (int i = 11; i < 14; ++i) fields >> field;
    double user = 0;
    double system = 0;
    if (!(fields >> user >> system)) throw std::runtime_error("unreadable " + stat);
    // At 100 ticks per second a tick is 10000 us, so 7 ticks become 70000.
    const double us_per_tick = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {user * us_per_tick, system * us_per_tick, minor_faults};
}

}  // namespace corvantis::bench
