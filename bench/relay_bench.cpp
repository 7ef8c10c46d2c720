// Relay cost: the same alarm (a) posted directly to a fast REST API with libcurl, (b) sent as a
// bare line to an echo server, (c) relayed by the real service to that REST API. Each loop
// awaits every answer; the loops run interleaved in rounds and the medians are reported.

#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <vector>

#include "rig/curl_poster.hpp"
#include "rig/line_echo_server.hpp"
#include "rig/measure.hpp"
#include "rig/po_client.hpp"
#include "rig/relay_rig.hpp"

namespace {

using namespace corvantis::bench;

constexpr int WARM_UP = 500;
constexpr int MESSAGES = 5000;
constexpr int ROUNDS = 7;
constexpr double TARGET_RATIO = 1.20;

enum LoopIndex { DIRECT, BARE, RELAY, LOOPS };

// Wall time per message, and this thread's CPU per message (the client's side).
Cost per_message(const std::function<void()>& one, int count) {
    const Cost total = measure([&] {
        for (int i = 0; i < count; ++i)
            one();
    });
    return {total.wall_us / count, total.cpu_us / count};
}

struct Round {
    std::array<Cost, LOOPS> loop{};
    ServiceProcess::Cpu service;  // the service process's CPU per relayed message

    double wall(LoopIndex i) const { return loop[i].wall_us; }
    double ratio() const { return wall(RELAY) / (wall(DIRECT) + wall(BARE)); }
    double own() const { return wall(RELAY) - wall(DIRECT) - wall(BARE); }
};

void print_header() {
    std::printf("%-7s %7s %7s %7s %9s %8s | %10s %16s\n", "round", "direct", "bare", "relay",
                "relay/sum", "service", "direct CPU", "service CPU u+s");
}

// `ratio` and `own` are given: for the median row they are the medians of the rounds' own.
void print_row(const char* label, const Round& r, double ratio, double own) {
    std::printf("%-7s %7.1f %7.1f %7.1f %9.2f %8.1f | %10.1f %8.1f+%.1f\n", label, r.wall(DIRECT),
                r.wall(BARE), r.wall(RELAY), ratio, own, r.loop[DIRECT].cpu_us, r.service.user_us,
                r.service.system_us);
}

template <typename Field>
double median_of(const std::vector<Round>& rounds, Field field) {
    std::vector<double> values;
    for (const auto& r : rounds)
        values.push_back(field(r));
    return median(std::move(values));
}

std::vector<Round> run_rounds(RelayRig& rig,
                              const std::array<std::function<void()>, LOOPS>& loops) {
    for (const auto& loop : loops)
        per_message(loop, WARM_UP);
    std::vector<Round> rounds(ROUNDS);
    for (int r = 0; r < ROUNDS; ++r) {
        for (int k = 0; k < LOOPS; ++k) {  // the order turns each round
            const auto loop = static_cast<LoopIndex>((r + k) % LOOPS);
            const auto before = rig.service().cpu();
            rounds[r].loop[loop] = per_message(loops[loop], MESSAGES);
            if (loop != RELAY)
                continue;
            const auto after = rig.service().cpu();
            rounds[r].service = {(after.user_us - before.user_us) / MESSAGES,
                                 (after.system_us - before.system_us) / MESSAGES};
        }
    }
    return rounds;
}

// Every direct and relayed alarm must have reached the REST API, and nothing else.
void check_posted(RelayRig& rig) {
    const auto posted = rig.rest().hits("POST", std::string(ALARM_TARGET));
    const auto expected = static_cast<std::uint64_t>(2 * (WARM_UP + ROUNDS * MESSAGES));
    if (posted != expected || rig.rest().unrouted_hits() != 0) {
        throw std::runtime_error("REST API got " + std::to_string(posted) + " alarms, expected " +
                                 std::to_string(expected));
    }
}

void report(const std::vector<Round>& rounds) {
    std::printf(
        "relay cost: %d rounds of %d messages per loop after %d to warm up, us per message\n",
        ROUNDS, MESSAGES, WARM_UP);
    print_header();
    for (int r = 0; r < ROUNDS; ++r)
        print_row(std::to_string(r + 1).c_str(), rounds[r], rounds[r].ratio(), rounds[r].own());
    Round m;
    for (const auto i : {DIRECT, BARE, RELAY}) {
        m.loop[i] = {median_of(rounds, [i](const Round& r) { return r.loop[i].wall_us; }),
                     median_of(rounds, [i](const Round& r) { return r.loop[i].cpu_us; })};
    }
    m.service = {median_of(rounds, [](const Round& r) { return r.service.user_us; }),
                 median_of(rounds, [](const Round& r) { return r.service.system_us; })};
    const double ratio = median_of(rounds, [](const Round& r) { return r.ratio(); });
    const double own = median_of(rounds, [](const Round& r) { return r.own(); });
    print_row("median", m, ratio, own);

    std::printf(
        "relay / (direct + bare round trip) = %.2f, median of the rounds (target <= %.2f: %s)\n",
        ratio, TARGET_RATIO, ratio <= TARGET_RATIO ? "met" : "MISSED");
    std::printf(
        "service's own cost (relay - direct - bare) = %.1f us per message, median of the rounds\n",
        own);
}

void run() {
    RelayRig rig;
    LineEchoServer echo;
    CurlPoster direct(rig.rest().base_url() + std::string(ALARM_TARGET), rig.alarm_body());
    PoClient bare(echo.port());
    PoClient relay(rig.service().port());
    const std::vector<Round> rounds = run_rounds(rig, {
                                                          [&] { direct.post(); },
                                                          [&] { bare.expect_ok(ALARM_MESSAGE); },
                                                          [&] { relay.expect_ok(ALARM_MESSAGE); },
                                                      });
    check_posted(rig);
    report(rounds);
}

}  // namespace

int main() {
    try {
        run();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_relay: %s\n", e.what());
        return 1;
    }
}
