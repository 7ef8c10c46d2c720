// The three log lines the service writes for each relayed alarm, through its own loggers and
// sinks, with the standard output copy going to /dev/null. Each line is one write() per sink.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "logging/console_sink.hpp"
#include "logging/logger.hpp"
#include "logging/rolling_file_sink.hpp"
#include "rig/alarm_message.hpp"
#include "rig/temp_folder.hpp"
#include "service/client.hpp"
#include "support/diagnostic.hpp"

namespace {

using namespace corvantis;

constexpr const char* MESSAGE_TARGET = "corvantis::service::message";
constexpr const char* LOG_TARGET = "corvantis::service::log";

// The service's two sinks, added to every logger while it lives.
class ServiceSinks {
public:
    ServiceSinks() : null_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {
        auto file =
            logging::RollingFileSink::open(folder_.path() / "corvantis.log", folder_.path() / "corvantis1.log.old");
        if (!file || null_ < 0) throw std::runtime_error("cannot open the log sinks");
        file_ = *file;
        console_ = std::make_shared<logging::ConsoleSink>(null_);
        for (const auto& sink : {file_, console_}) logging::add_sink(sink);
    }
    ~ServiceSinks() {
        logging::remove_sink(file_);
        logging::remove_sink(console_);
        console_.reset();
        ::close(null_);
    }
    ServiceSinks(const ServiceSinks&) = delete;
    ServiceSinks& operator=(const ServiceSinks&) = delete;

private:
    bench::TempFolder folder_;
    int null_;
    spdlog::sink_ptr file_;
    spdlog::sink_ptr console_;
};

void log_lines_per_alarm(benchmark::State& state) {
    const ServiceSinks sinks;
    const std::string_view segment = bench::ALARM_MESSAGE;
    const service::ApiRequest request = bench::alarm_record();
    const restapi::HttpResult outcome = restapi::Response{200, "OK", "http://127.0.0.1:8080/Categories/Alarm"};
    for (auto _ : state) {
        logging::get(MESSAGE_TARGET)->info("Received from ZelPO: {}", diag::escape_control_characters(segment));
        const auto log = logging::get(LOG_TARGET);
        log->info("request = {}", service::request_text(request));
        log->info("response = {}", diag::to_string(outcome));
    }
}
BENCHMARK(log_lines_per_alarm);

}  // namespace
