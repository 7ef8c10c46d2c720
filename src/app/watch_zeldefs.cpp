#include "app/watch_zeldefs.hpp"

#include <asio/this_coro.hpp>

#include "app/coalescing_runner.hpp"
#include "app/settings.hpp"
#include "app/update_zeldefs.hpp"
#include "logging/logger.hpp"
#include "platform/files/file_watcher.hpp"

namespace corvantis::app {
namespace {

asio::awaitable<void> update_task(std::string path, zeldef::SharedZelConfig definitions,
                                  std::shared_ptr<restapi::RestClient> client, std::shared_ptr<ServiceStatus> status) {
    logging::get("corvantis::app")->info("Updating zeldefs");
    const auto updated = co_await update_zeldefs(std::move(path), std::move(definitions), std::move(client));
    if (!updated) logging::get("corvantis::app")->error("Updating zeldefs error: {}", updated.error().text);
    status->sync_ended(ServiceStatus::Clock::now(),
                       updated ? std::nullopt : std::optional<std::string>(updated.error().text));
}

}  // namespace

asio::awaitable<Result<void>> watch_zeldefs(std::string path, zeldef::SharedZelConfig definitions,
                                            std::shared_ptr<restapi::RestClient> client,
                                            std::function<void()> on_watching, std::shared_ptr<ServiceStatus> status) {
    const auto executor = co_await asio::this_coro::executor;
    path = absolute_zel_file(path);
    auto watcher = platform::FileWatcher::watch(executor, path);
    if (!watcher) co_return std::unexpected(watcher.error());
    on_watching();

    // Each update reads the file when it starts, so the changes made while one runs need only
    // one more: a burst of events costs two updates, and alarms never wait behind a queue.
    CoalescingRunner updates(
        executor, [=] { return update_task(path, definitions, client, status); },
        [client] { return client->stopping(); });
    const auto log = logging::get("corvantis::app");
    // The first update runs at start-up, as if the file had just changed.
    Result<platform::WatchNotice> notice = platform::FileChanged{};
    for (;;) {
        if (!notice) {
            // watcher errors are dropped
        } else if (std::holds_alternative<platform::FileChanged>(*notice)) {
            updates.request();
        } else if (const auto* lost = std::get_if<platform::WatchLost>(&*notice)) {
            log->error("Lost the watch of zeldefs: {}", lost->reason);
        } else {
            log->info("Regained the watch of zeldefs: {}", std::get<platform::WatchBack>(*notice).reason);
        }
        notice = co_await (*watcher)->next_notice();
    }
}

}  // namespace corvantis::app
