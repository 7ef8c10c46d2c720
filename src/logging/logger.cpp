/*
 * Keeps the sinks of the process and hands out loggers that write through them. setup opens the
 * log file and the console and stores both, so that the functions for reopening, watching and
 * draining can reach them later; before setup these do nothing. The stored pointers have no lock
 * of their own, so setup has to finish before other threads use them.
 */
#include "logging/logger.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

#include "logging/console_sink.hpp"
#include "logging/fan_out_sink.hpp"
#include "logging/rolling_file_sink.hpp"
#include "platform/process/environment.hpp"

namespace corvantis::logging {
namespace {

// Every target's logger writes through this one sink, so sinks can be added after loggers exist.
std::shared_ptr<FanOutSink> shared_sink() {
    static const auto sink = std::make_shared<FanOutSink>();
    return sink;
}

// The log file, once set up: a SIGHUP reopens it.
std::shared_ptr<RollingFileSink>& file_sink() {
    // Handed out by reference so that setup can fill it in; null until then.
    static std::shared_ptr<RollingFileSink> sink;
    return sink;
}

std::shared_ptr<ConsoleSink>& console_sink() {
    static std::shared_ptr<ConsoleSink> sink;
    return sink;
}

}  // namespace

Result<void> setup() {
    const auto location = platform::environment_variable("CORVANTIS_LOG_LOCATION");
    if (!location) return fail("environment variable CORVANTIS_LOG_LOCATION is not set");
    const std::string& directory = *location;
    auto file = RollingFileSink::open(platform::utf8_path(directory + "/corvantis.log"),
                                      platform::utf8_path(directory + "/corvantis1.log.old"));
    // On failure neither pointer is set and no sink is added.
    if (!file) return std::unexpected(file.error());
    file_sink() = *file;
    // The file goes in before the console because the fan-out passes notices only to later
    // destinations: this way the file's own troubles show up on the console.
    add_sink(*file);
    constexpr int standard_output = 1;
    console_sink() = std::make_shared<ConsoleSink>(standard_output);
    add_sink(console_sink());
    return {};
}

Result<void> reopen_file() {
    // Without a log file there is nothing to reopen, which counts as success.
    return file_sink() ? file_sink()->reopen() : Result<void>{};
}

int file_watch_descriptor() {
    // -1 tells the caller that there is no descriptor to watch.
    return file_sink() ? file_sink()->watch_group().descriptor() : -1;
}

void look_at_file_path() {
    if (file_sink()) file_sink()->look_at_path();
}

void drain_console(std::chrono::milliseconds patience) {
    if (console_sink()) console_sink()->drain(patience);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    static std::mutex mutex;
    // Held from the look-up to the registration, so that two threads asking for the same new
    // target get one logger.
    const std::lock_guard lock(mutex);
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
    logger->set_level(spdlog::level::info);
    // Line sinks ignore the flush, but other sinks behind the fan-out receive it after each
    // record.
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

void add_sink(const spdlog::sink_ptr& sink) {
    shared_sink()->add(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) {
    shared_sink()->remove(sink);
}

}  // namespace corvantis::logging
