#include "app/update_zeldefs.hpp"

#include <filesystem>

#include "platform/process/environment.hpp"
#include "platform/process/free_memory.hpp"
#include "platform/process/stop_request.hpp"
#include "service/zeldef_sync.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace corvantis::app {
namespace {

// A lower bound of the "new zeldefs" line: every name, and more than 100 bytes of other text
// for each category and 50 for each location. The line and its formatted copy live together.
std::size_t logged_definitions_size(const zeldef::ZelConfig& definitions) {
    std::size_t size = 0;
    for (const auto& [id, location] : definitions.locations) size += location.name.size() + 50;
    for (const auto& [key, category] : definitions.categories) size += category.name.size() + 100;
    return 2 * size;
}

// What the read of the file is sure to take: its content. Nothing for a file the cap refuses.
std::size_t content_size(const std::string& path) {
    std::error_code unknown_size;
    const auto size = std::filesystem::file_size(platform::utf8_path(path), unknown_size);
    return unknown_size || size > zeldef::MAX_DEFINITIONS_SIZE ? 0 : static_cast<std::size_t>(size);
}

}  // namespace

asio::awaitable<Result<void>> update_zeldefs(std::string path, zeldef::SharedZelConfig definitions,
                                             std::shared_ptr<restapi::RestClient> client) {
    // Faulting in at once what each step is sure to use saves a page fault per 4 KiB; no more, so
    // that a file refused or broken early leaves nothing behind that it did not need.
    platform::prepare_heap(content_size(path));
    Result<void> updated;
    if (auto loaded = zeldef::load_zeldefs(path); !loaded) {
        updated = std::unexpected(loaded.error());
    } else if (client->stopping()) {
        // A stop met during the load: what it loaded would never reach the platform, and its
        // definitions line (megabytes for large files) would only delay the exit.
        updated = fail(std::string(platform::stopped_text));
    } else {
        platform::prepare_heap(logged_definitions_size(*loaded));
        service::ZelDefService service(std::move(definitions), std::move(client));
        updated = co_await service.update(std::move(*loaded));
    }
    // The load's and the sync's temporaries: megabytes for large definitions.
    platform::return_free_memory();
    co_return updated;
}

}  // namespace corvantis::app
