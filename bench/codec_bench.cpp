// Cost per message of decoding a PO segment and of encoding the alarm record that is posted.

#include <benchmark/benchmark.h>

#include <string_view>

#include "restapi/alarm.hpp"
#include "rig/alarm_message.hpp"
#include "service/po_message.hpp"

namespace {

using namespace corvantis;

void decode(benchmark::State& state, std::string_view segment) {
    for (auto _ : state) {
        auto message = service::decode_message(segment);
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK_CAPTURE(decode, alarm, bench::ALARM_MESSAGE);
BENCHMARK_CAPTURE(decode, watchdog, std::string_view("[ZEL WD 5"));
BENCHMARK_CAPTURE(decode, invalid, std::string_view("Hello, is this the alarm platform?"));

// Takes its argument by value, as the REST client calls it: the copy is part of the cost.
void trim(benchmark::State& state) {
    const auto record = bench::alarm_record();
    for (auto _ : state) {
        auto sent = restapi::trimmed(record);
        benchmark::DoNotOptimize(sent);
    }
}
BENCHMARK(trim);

void alarm_to_json(benchmark::State& state) {
    const auto sent = restapi::trimmed(bench::alarm_record());
    for (auto _ : state) {
        auto json = restapi::to_json(sent);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(alarm_to_json);

}  // namespace
