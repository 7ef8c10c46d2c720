#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "rig/temp_folder.hpp"

namespace corvantis::bench {

// The token in the service's settings, and sent by the direct loop.
inline constexpr std::string_view BEARER_TOKEN = "bench-token";

// The real corvantis binary of this build, started with its own folder: settings.xml listening
// on a free port of 127.0.0.1, the given zeldef.xml, and log/corvantis.log. Its standard output
// (a copy of every log line) goes to /dev/null, its standard error to a file. Stopped with
// SIGTERM (SIGKILL after 5 s) on destruction.
class ServiceProcess {
public:
    ServiceProcess(const std::string& rest_url, std::string_view zeldef_xml);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // A "VmRSS:" or "VmHWM:" field of /proc/PID/status, in KiB.
    long status_kib(std::string_view field) const;
    // Memory as it is shared, in KiB: private (USS: pages no other process maps) and
    // proportional (Pss: each shared page divided among the processes that map it).
    struct Shared {
        long private_kib = 0;
        long proportional_kib = 0;
    };
    Shared shared_memory() const;
    // CPU time of the process so far, in microseconds (clock-tick resolution), and the page
    // faults it took without reading from disk.
    struct Cpu {
        double user_us = 0;
        double system_us = 0;
        double minor_faults = 0;
    };
    Cpu cpu() const;

private:
    void wait_until_serving() const;
    void stop() const;
    std::string log_text() const;

    TempFolder folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace corvantis::bench
