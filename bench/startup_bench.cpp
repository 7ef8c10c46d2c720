// A definitions sync as the service makes it at start, measured from outside: the process's own
// CPU from its start until it goes idle after the sync (settings, loading the file, the two
// reads, the comparison and the "new zeldefs" line in the log file and on standard output), and
// its resident size then. The REST API already agrees, so the sync writes nothing. The sizes
// take turns in several rounds; each round starts fresh processes.

#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rig/definitions.hpp"
#include "rig/measure.hpp"
#include "rig/rest_responder.hpp"
#include "rig/run_bench.hpp"
#include "rig/service_process.hpp"
#include "rig/temp_folder.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace {

using namespace corvantis;
using namespace corvantis::bench;
using namespace std::chrono_literals;

constexpr std::uint32_t CATEGORIES_PER_LOCATION = 10;
constexpr std::array<std::uint32_t, 2> SIZES{1000, 10000};
constexpr int ROUNDS = 5;
constexpr double TARGET_CPU_PER_ENTRY_US = 5.0;
constexpr double TARGET_GROWTH = 1.3;
constexpr long TARGET_IDLE_KIB = 10 * 1024;
constexpr long TARGET_MARGIN_KIB = 5 * 1024;

double total_us(const ServiceProcess::Cpu& cpu) {
    return cpu.user_us + cpu.system_us;
}

// One size: its file, the REST API's agreeing lists, and what its definitions take on the heap.
struct Size {
    std::uint32_t locations;
    std::string xml;
    double entries = 0;
    long definitions_kib = 0;
    std::optional<RestResponder> rest;

    explicit Size(std::uint32_t count) : locations(count), xml(zeldef_file(count, CATEGORIES_PER_LOCATION)) {
        const TempFolder folder;
        const std::string path = folder.write("zeldef.xml", xml);
        const std::size_t heap_before = mallinfo2().uordblks;
        auto loaded = zeldef::load_zeldefs(path);
        if (!loaded) throw std::runtime_error(loaded.error().text);
        definitions_kib = static_cast<long>((mallinfo2().uordblks - heap_before) / 1024);
        entries = static_cast<double>(loaded->locations.size() + loaded->categories.size());
        rest.emplace(std::vector<RestResponder::Route>{{"GET", "/Locations", locations_reply(*loaded)},
                                                       {"GET", "/Categories", categories_reply(*loaded)}});
    }
};

struct Run {
    double cpu_per_entry_us = 0;
    double system_per_entry_us = 0;  // the part of it in the kernel
    double faults = 0;               // page faults from start to idle
    long rss_kib = 0;
    ServiceProcess::Shared shared;
};

// Starts the service and waits until both lists were read and its CPU time stands still.
Run run_once(Size& size) {
    const auto reads_before = size.rest->hits("GET", "/Categories");
    ServiceProcess service(size.rest->base_url(), size.xml);
    for (int i = 0; size.rest->hits("GET", "/Categories") == reads_before; ++i) {
        if (i == 3000) throw std::runtime_error("the service did not read the categories within 30 s");
        std::this_thread::sleep_for(10ms);
    }
    ServiceProcess::Cpu last{-1, -1, 0};
    for (auto now = service.cpu(); total_us(now) != total_us(last); now = service.cpu()) {
        last = now;
        std::this_thread::sleep_for(200ms);
    }
    if (size.rest->unrouted_hits() != 0) throw std::runtime_error("the sync made other requests than its two reads");
    return {total_us(last) / size.entries, last.system_us / size.entries, last.minor_faults,
            service.status_kib("VmRSS:"), service.shared_memory()};
}

void run() {
    std::vector<Size> sizes(SIZES.begin(), SIZES.end());
    std::array<std::vector<Run>, SIZES.size()> runs;
    std::vector<double> growths;
    for (int r = 0; r < ROUNDS; ++r) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::size_t turn = (i + static_cast<std::size_t>(r)) % sizes.size();
            runs[turn].push_back(run_once(sizes[turn]));
        }
        growths.push_back(runs[1].back().cpu_per_entry_us / runs[0].back().cpu_per_entry_us);
    }
    std::printf("the service's start-up sync that already agrees, %u categories per location, %d rounds\n",
                CATEGORIES_PER_LOCATION, ROUNDS);
    std::array<double, SIZES.size()> cpu{};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<double> per_entry;
        std::vector<double> system;
        std::vector<double> faults;
        std::vector<double> rss;
        std::vector<double> own;
        std::vector<double> proportional;
        for (const auto& run : runs[i]) {
            own.push_back(static_cast<double>(run.shared.private_kib));
            proportional.push_back(static_cast<double>(run.shared.proportional_kib));
            per_entry.push_back(run.cpu_per_entry_us);
            system.push_back(run.system_per_entry_us);
            faults.push_back(run.faults);
            rss.push_back(static_cast<double>(run.rss_kib));
        }
        cpu[i] = median(per_entry);
        std::printf(
            "  %5u locations, %6.0f entries: %.2f us CPU per entry from start to idle (lowest %.2f, highest %.2f), "
            "%.2f of it in the kernel; %.0f page faults; then VmRSS %.0f KiB, private %.0f KiB, Pss %.0f KiB; the "
            "definitions take %ld KiB of heap\n",
            sizes[i].locations, sizes[i].entries, cpu[i], *std::min_element(per_entry.begin(), per_entry.end()),
            *std::max_element(per_entry.begin(), per_entry.end()), median(system), median(faults), median(rss),
            median(own), median(proportional), sizes[i].definitions_kib);
    }
    const double worst_growth = *std::max_element(growths.begin(), growths.end());
    std::printf("CPU per entry at %u, median %.2f us (target <= %.1f: %s)\n", SIZES[1], cpu[1], TARGET_CPU_PER_ENTRY_US,
                cpu[1] <= TARGET_CPU_PER_ENTRY_US ? "met" : "MISSED");
    std::printf(
        "CPU per entry at %u / at %u: median %.2f, highest of the rounds %.2f (target <= %.1f in every "
        "round: %s)\n",
        SIZES[1], SIZES[0], median(growths), worst_growth, TARGET_GROWTH,
        worst_growth <= TARGET_GROWTH ? "met" : "MISSED");
}

}  // namespace

int main() {
    return corvantis::bench::run_bench("bench_startup", run);
}
