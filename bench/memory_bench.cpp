// The service's resident memory: idle after start, after a flood of bytes without a carriage
// return on one connection (oversized segments are dropped, so it should stay flat), and after
// many relayed alarms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "rig/po_client.hpp"
#include "rig/relay_rig.hpp"
#include "rig/run_bench.hpp"

namespace {

using namespace corvantis::bench;
using namespace std::chrono_literals;

constexpr std::size_t FLOOD_BYTES = 100u << 20;
constexpr std::size_t FLOOD_CHUNK = 1u << 20;
constexpr long WINDOW = 4;  // alarms sent and not yet answered
constexpr long FLAT_KIB = 1024;
constexpr long IDLE_PRIVATE_KIB = 2 * 1024;

struct Memory {
    long rss_kib;
    long peak_kib;
    ServiceProcess::Shared shared;
};

Memory memory_of(const ServiceProcess& service) {
    return {service.status_kib("VmRSS:"), service.status_kib("VmHWM:"), service.shared_memory()};
}

void print(const std::string& moment, const Memory& m) {
    std::printf("  %-44s VmRSS %7ld KiB  VmHWM %7ld KiB  private %6ld KiB  Pss %6ld KiB\n", moment.c_str(), m.rss_kib,
                m.peak_kib, m.shared.private_kib, m.shared.proportional_kib);
}

// Sends `count` bytes without a carriage return, then ends the segment and proves with a
// watchdog that the connection goes on (the oversized segment itself gets no reply): once its
// reply is in, the service has read every byte of the flood.
void flood(PoClient& po, std::size_t count) {
    const std::string chunk(FLOOD_CHUNK, 'x');
    for (std::size_t sent = 0; sent < count; sent += chunk.size()) po.send(chunk);
    po.send("\r");
    po.expect_ok("[ZEL WD 5");
}

// Relays `count` alarms with WINDOW of them in flight: a new one goes out as each reply comes
// in, so that every reply is followed at once by more data (which also acknowledges it).
double relay(PoClient& po, long count) {
    const std::string line = std::string(ALARM_MESSAGE) + '\r';
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    for (; sent < std::min<long>(WINDOW, count); ++sent) po.send(line);
    for (long answered = 0; answered < count; ++answered) {
        po.expect_ok_reply();
        if (sent < count) {
            po.send(line);
            ++sent;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(long messages) {
    RelayRig rig;
    const ServiceProcess& service = rig.service();
    std::this_thread::sleep_for(1s);  // the start-up sync is over
    std::printf("service memory\n");
    const Memory idle = memory_of(service);
    print("idle after start", idle);
    std::printf("  idle private size %ld KiB (target <= %ld: %s)\n", idle.shared.private_kib, IDLE_PRIVATE_KIB,
                idle.shared.private_kib <= IDLE_PRIVATE_KIB ? "met" : "MISSED");

    PoClient po(service.port());
    flood(po, FLOOD_BYTES);
    const Memory flooded = memory_of(service);
    print("after " + std::to_string(FLOOD_BYTES >> 20) + " MiB without a carriage return", flooded);

    const double seconds = relay(po, messages);
    const Memory relayed = memory_of(service);
    print("after " + std::to_string(messages) + " alarms", relayed);
    const auto posted = rig.rest().hits("POST", std::string(ALARM_TARGET));
    if (posted != static_cast<std::uint64_t>(messages))
        throw std::runtime_error("REST API got " + std::to_string(posted) + " alarms");

    std::printf("  %ld alarms relayed in %.0f s (%.0f us each, %ld in flight)\n", messages, seconds,
                seconds * 1e6 / static_cast<double>(messages), WINDOW);
    const long flood_growth = flooded.peak_kib - idle.peak_kib;
    std::printf(
        "peak growth from the flood %+ld KiB (flat within %ld KiB: %s); "
        "resident growth from the alarms %+ld KiB\n",
        flood_growth, FLAT_KIB, flood_growth <= FLAT_KIB ? "yes" : "NO", relayed.rss_kib - flooded.rss_kib);
}

}  // namespace

// The number of alarms may be given: `bench_memory 100000`.
int main(int argc, char** argv) {
    return corvantis::bench::run_bench("bench_memory",
                                       [&] { run(argc > 1 ? std::max(1L, std::atol(argv[1])) : 100'000); });
}
