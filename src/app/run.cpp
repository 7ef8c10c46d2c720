/*
 * Starts the service in a fixed order, then waits on the accept loop and the definitions watcher
 * together. The settings come first because the REST client, the listener and the watcher are
 * built from them, and a failed step returns its error before the later ones begin. The
 * definitions and the client are shared between the alarm service and the watcher, so both work on
 * the same objects. The status is shared too: the accept loop and the watcher each receive it.
 */
#include "app/run.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "app/accept_loop.hpp"
#include "app/bind.hpp"
#include "app/config_file.hpp"
#include "app/service_status.hpp"
#include "app/settings.hpp"
#include "app/watch_log_file.hpp"
#include "app/watch_zeldefs.hpp"
#include "logging/logger.hpp"
#include "platform/process/blocking.hpp"
#include "platform/process/environment.hpp"
#include "service/message.hpp"

namespace corvantis::app {
namespace {

std::shared_ptr<spdlog::logger> app_log() {
    return logging::get("corvantis::app");
}

asio::awaitable<Result<Settings>> read_settings() {
    const auto log = app_log();
    log->info("Step 1/7: Opening and reading configuration file (settings.xml)");
    const auto path = platform::environment_variable("CORVANTIS_CONFIG_FILE");
    if (!path) {
        const std::string error = "environment variable CORVANTIS_CONFIG_FILE is not set";
        log->error("Failed to open config file: {}", error);
        co_return fail(error);
    }
    // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
    auto read_file = [p = *path] { return read_config_file(p); };
    auto text = co_await platform::run_blocking(std::move(read_file));
    if (!text) {
        log->error("Failed to open config file: {}", text.error().text);
        co_return std::unexpected(text.error());
    }
    log->info("Step 2/7: Parsing configuration file (settings.xml) for settings");
    auto settings = parse_settings(*text);
    // A parse error is only logged here; the same result then carries it to the caller.
    if (!settings) log->error("Failed to construct config from config file: {}", settings.error().text);
    co_return settings;
}

// Each handler owns copies of the service. `mutable` is there because a captured copy is otherwise
// const inside the lambda, and handle_client keeps the handler for the whole connection, so the
// copy outlasts the call's coroutine.
SegmentHandler segment_handler(service::MessageService service) {
    return SegmentHandler{
        .handle = [service](std::string segment) mutable { return service.call(std::move(segment)); },
        .reject_oversized = [service] { service.reject_oversized(); },
    };
}

}  // namespace

asio::awaitable<Result<void>> run(std::function<void()> on_ready, std::function<void(std::string_view)> report_status) {
    auto settings = co_await read_settings();
    if (!settings) co_return std::unexpected(settings.error());
    // Holds a default value at first: the watcher's first update, requested as soon as the watch
    // stands, is what loads the file.
    auto definitions = std::make_shared<AsyncRwLock<zeldef::ZelConfig>>();
    auto client = std::make_shared<restapi::RestClient>(settings->RestApiUrl, settings->BearerToken);

    const auto log = app_log();
    log->info("Step 3/7: Setting up message handlers");
    auto groups = std::make_shared<service::GroupAlarms>();
    auto message_service = service::MessageServiceBuilder{}
                               .alarm_service(service::AlarmService(definitions, client, groups))
                               .watdog_service(service::WatchdogService(client))
                               .build();
    if (!message_service) co_return std::unexpected(message_service.error());

    log->info("Step 4/7: Binding the server on {}", settings->ServerAddress);
    auto listener = co_await bind_server(settings->ServerAddress);
    if (!listener) {
        log->error("Failed to bind the server on {}: {}", settings->ServerAddress, listener.error().text);
        co_return std::unexpected(listener.error());
    }

    auto status = std::make_shared<ServiceStatus>(co_await asio::this_coro::executor, settings->ZelFile,
                                                  std::move(report_status));
    status->listening(settings->ServerAddress);

    log->info("Step 5/7: Running message handlers");
    // Detached and outside the wait below, because this watch may return at once and its end must
    // not end the service.
    asio::co_spawn(co_await asio::this_coro::executor, watch_log_file(), asio::detached);
    // Only creates the coroutine; it starts when awaited below. The listener is already bound, so
    // a peer that connects before then waits in its backlog.
    auto accepting = accept_loop(
        std::move(*listener), [service = *message_service] { return segment_handler(service); }, status);
    log->info("Step 6/7: Setting up zeldef.xml file watcher");
    // Ready once both the listener and the watch stand: a start that cannot watch is no start.
    auto watching = watch_zeldefs(settings->ZelFile, definitions, client, std::move(on_ready), status);
    log->info("Step 7/7: Running zeldef.xml file watcher");

    using namespace asio::experimental::awaitable_operators;
    // Runs both at once; the one that finishes first cancels the other, and the index tells which
    // it was: 0 the accept loop, 1 the watcher.
    auto ended = co_await (std::move(accepting) || std::move(watching));
    // The accept loop never ends by itself: only when the run is cancelled by a stop.
    if (ended.index() == 0) co_return Result<void>{};
    // The watcher returns only with an error, so reading `error()` without a check is valid here.
    auto& watch_failure = std::get<1>(ended);
    log->error("Failed to watch zeldef.xml file '{}': {}", settings->ZelFile, watch_failure.error().text);
    co_return watch_failure;
}

}  // namespace corvantis::app
