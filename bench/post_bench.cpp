// One alarm POST on a kept-alive loopback connection to a fast REST API: through the service's
// RestClient, and with a bare libcurl handle set up the same way. The difference is what the
// client adds per request. CPU is the benchmark thread's, so the server's work is left out.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "restapi/alarm.hpp"
#include "restapi/restclient.hpp"
#include "rig/alarm_message.hpp"
#include "rig/curl_poster.hpp"
#include "rig/rest_responder.hpp"

namespace {

using namespace corvantis;

bench::RestResponder& rest_api() {
    static bench::RestResponder rest({{"POST", std::string(bench::ALARM_TARGET), ""}});
    return rest;
}

void post_alarm_rest_client(benchmark::State& state) {
    restapi::RestClient client(rest_api().base_url(), "token");
    const auto record = bench::alarm_record();
    for (auto _ : state) {
        if (!client.post_alarm(record)) throw std::runtime_error("post_alarm failed");
    }
}
BENCHMARK(post_alarm_rest_client);

void post_alarm_bare_curl(benchmark::State& state) {
    bench::CurlPoster poster(rest_api().base_url() + std::string(bench::ALARM_TARGET),
                             restapi::to_json(restapi::trimmed(bench::alarm_record())));
    for (auto _ : state) poster.post();
}
BENCHMARK(post_alarm_bare_curl);

}  // namespace
