/*
 * Gives every target a logger of its own name, all writing through one shared sink. setup puts the
 * log file and the console behind that sink; get creates a logger on first request and afterwards
 * returns the registered one.
 */
#include "logger.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "logging/line_formatter.hpp"
#include "logging/rolling_file_sink.hpp"
#include "platform/environment.hpp"

namespace corvantis::logging {
namespace {

// Every target's logger writes through this one sink, so sinks can be added after loggers exist.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
    // Created on the first call, from whichever function that comes; the language makes this
    // initialisation thread-safe.
    static const auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sink;
}

}  // namespace

Result<void> setup() {
    const auto location = platform::environment_variable("CORVANTIS_LOG_LOCATION");
    if (!location) return fail("environment variable CORVANTIS_LOG_LOCATION is not set");
    const std::string& directory = *location;
    auto file = RollingFileSink::open(platform::utf8_path(directory + "/corvantis.log"),
                                      platform::utf8_path(directory + "/corvantis1.log.old"));
    // Returns before anything is added, so a failed setup leaves the shared sink as it was.
    if (!file) return std::unexpected(file.error());
    (*file)->set_formatter(std::make_unique<LineFormatter>());
    add_sink(*file);
    auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    console->set_formatter(std::make_unique<LineFormatter>());
    add_sink(console);
    return {};
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    static std::mutex mutex;
    // Makes look-up and registration one step. Otherwise two threads could both miss the same new
    // name, and spdlog throws when a name is registered twice.
    const std::lock_guard lock(mutex);
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
    logger->set_level(spdlog::level::info);
    // Trace is the lowest level, so each record that is logged is flushed at once.
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

void add_sink(const spdlog::sink_ptr& sink) {
    shared_sink()->add_sink(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) {
    shared_sink()->remove_sink(sink);
}

}  // namespace corvantis::logging
