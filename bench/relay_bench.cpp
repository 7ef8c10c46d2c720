// Relay cost: the same alarm (a) posted directly to a fast REST API with libcurl, (b) sent as a
// bare line to an echo server, (c) relayed by the real service to that REST API. Each loop
// awaits every answer. The loops take turns in many short rounds, so that a burst of load from
// elsewhere hits one round rather than one loop; medians are reported.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include "rig/curl_poster.hpp"
#include "rig/line_echo_server.hpp"
#include "rig/measure.hpp"
#include "rig/po_client.hpp"
#include "rig/relay_rig.hpp"
#include "rig/run_bench.hpp"
#include "rig/syscall_count.hpp"

namespace {

using namespace corvantis::bench;

constexpr int WARM_UP = 500;
constexpr int ROUNDS = 15;
constexpr int PER_ROUND = 1000;  // messages per loop and round
constexpr double TARGET_RATIO = 1.20;
constexpr int COUNTED = 2000;  // relayed alarms per count of the service's system calls
constexpr double TARGET_SYSCALLS = 14;

enum LoopIndex { DIRECT, BARE, RELAY, LOOPS };
using Loops = std::array<std::function<void()>, LOOPS>;

// What the loops measured: us per message of each round, each message's own time, and the CPU
// spent in all rounds.
struct Record {
    std::array<std::vector<double>, LOOPS> round_us;
    std::array<std::vector<double>, LOOPS> message_us;
    double direct_cpu_us = 0;     // this thread's, in the direct loop: the client's side of a POST
    ServiceProcess::Cpu service;  // the service process's, during the relay loop
};

// Runs `count` messages, appending each one's time; gives this thread's CPU time.
double run_loop(const std::function<void()>& one, int count, std::vector<double>& message_us) {
    return measure([&] {
               for (int i = 0; i < count; ++i) {
                   const auto start = std::chrono::steady_clock::now();
                   one();
                   const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
                   message_us.push_back(spent.count());
               }
           })
        .cpu_us;
}

Record run_rounds(const ServiceProcess& service, const Loops& loops) {
    std::vector<double> ignored;
    for (const auto& loop : loops) run_loop(loop, WARM_UP, ignored);
    Record record;
    for (int r = 0; r < ROUNDS; ++r) {
        for (int k = 0; k < LOOPS; ++k) {  // the order turns each round
            const auto loop = static_cast<LoopIndex>((r + k) % LOOPS);
            auto& times = record.message_us[loop];
            const std::size_t first = times.size();
            const auto service_before = service.cpu();
            const double cpu = run_loop(loops[loop], PER_ROUND, times);
            const auto service_after = service.cpu();
            double wall = 0;
            for (std::size_t i = first; i < times.size(); ++i) wall += times[i];
            record.round_us[loop].push_back(wall / PER_ROUND);
            if (loop == DIRECT) record.direct_cpu_us += cpu;
            if (loop == RELAY) {
                record.service.user_us += service_after.user_us - service_before.user_us;
                record.service.system_us += service_after.system_us - service_before.system_us;
            }
        }
    }
    return record;
}

// Every direct and relayed alarm must have reached the REST API, and nothing else.
void check_posted(const RestResponder& rest) {
    const auto posted = rest.hits("POST", std::string(ALARM_TARGET));
    const auto expected = static_cast<std::uint64_t>(2 * (WARM_UP + ROUNDS * PER_ROUND));
    if (posted != expected || rest.unrouted_hits() != 0) {
        throw std::runtime_error("REST API got " + std::to_string(posted) + " alarms, expected " +
                                 std::to_string(expected));
    }
}

struct Figures {
    std::array<double, LOOPS> us{};
    double ratio() const { return us[RELAY] / (us[DIRECT] + us[BARE]); }
    double own() const { return us[RELAY] - us[DIRECT] - us[BARE]; }
};

void print_row(const char* label, const Figures& f, double ratio, double own) {
    std::printf("%-22s %7.1f %7.1f %7.1f %9.2f %8.1f\n", label, f.us[DIRECT], f.us[BARE], f.us[RELAY], ratio, own);
}

void report(const Record& record) {
    const double messages = ROUNDS * PER_ROUND;
    std::vector<double> ratios;
    std::vector<double> owns;
    for (int r = 0; r < ROUNDS; ++r) {
        Figures round;
        for (int loop = 0; loop < LOOPS; ++loop) round.us[loop] = record.round_us[loop][r];
        ratios.push_back(round.ratio());
        owns.push_back(round.own());
    }
    Figures rounds;
    Figures single;
    for (int loop = 0; loop < LOOPS; ++loop) {
        rounds.us[loop] = median(record.round_us[loop]);
        single.us[loop] = median(record.message_us[loop]);
    }
    const double ratio = median(ratios);
    const double own = median(owns);

    std::printf("relay cost: %d rounds of %d messages per loop, in turns, after %d each to warm up\n", ROUNDS,
                PER_ROUND, WARM_UP);
    std::printf("us per message %7s %7s %7s %7s %9s %8s\n", "", "direct", "bare", "relay", "relay/sum", "service");
    print_row("median of the rounds", rounds, ratio, own);
    print_row("median single message", single, single.ratio(), single.own());
    std::printf("relay/sum of the rounds: lowest %.2f, median %.2f, highest %.2f\n",
                *std::min_element(ratios.begin(), ratios.end()), ratio,
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("CPU per message: direct client %.1f us; service %.1f user + %.1f system us\n",
                record.direct_cpu_us / messages, record.service.user_us / messages,
                record.service.system_us / messages);
    std::printf("relay / (direct + bare round trip) = %.2f, median of the rounds (target <= %.2f: %s)\n", ratio,
                TARGET_RATIO, ratio <= TARGET_RATIO ? "met" : "MISSED");
    std::printf("service's own cost (relay - direct - bare) = %.1f us per message, median of the rounds\n", own);
}

// The service's system calls per relayed alarm: the median of three counts, and what it makes
// idle over a count's extra half second (perf attaching).
void report_syscalls(const ServiceProcess& service, PoClient& relay) {
    std::vector<double> per_alarm;
    for (int i = 0; i < 3; ++i) {
        const auto counted = count_syscalls(service.pid(), [&] {
            for (int k = 0; k < COUNTED; ++k) relay.expect_ok(ALARM_MESSAGE);
        });
        if (!counted) {
            std::printf("system calls per relayed alarm: not counted (%s)\n", counted.error().c_str());
            return;
        }
        per_alarm.push_back(*counted / COUNTED);
    }
    const auto idle = count_syscalls(service.pid(), [] {});  // perf's own half second
    const double median_count = median(per_alarm);
    std::printf(
        "system calls of the service per relayed alarm = %.2f, median of 3 counts of %d "
        "(lowest %.2f, highest %.2f; idle %.0f in a count's own 0.5 s) (target <= %.0f: %s)\n",
        median_count, COUNTED, *std::min_element(per_alarm.begin(), per_alarm.end()),
        *std::max_element(per_alarm.begin(), per_alarm.end()), idle ? *idle : -1.0, TARGET_SYSCALLS,
        median_count <= TARGET_SYSCALLS ? "met" : "MISSED");
}

void run() {
    RelayRig rig;
    LineEchoServer echo;
    CurlPoster direct(rig.rest().base_url() + std::string(ALARM_TARGET), rig.alarm_body());
    PoClient bare(echo.port());
    PoClient relay(rig.service().port());
    const Record record = run_rounds(rig.service(), {
                                                        [&] { direct.post(); },
                                                        [&] { bare.expect_ok(ALARM_MESSAGE); },
                                                        [&] { relay.expect_ok(ALARM_MESSAGE); },
                                                    });
    check_posted(rig.rest());
    report(record);
    report_syscalls(rig.service(), relay);
}

}  // namespace

int main() {
    return corvantis::bench::run_bench("bench_relay", run);
}
