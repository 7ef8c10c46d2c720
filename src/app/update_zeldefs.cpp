#include "app/update_zeldefs.hpp"

#include <filesystem>

#include "platform/process/environment.hpp"
#include "platform/process/free_memory.hpp"
#include "platform/process/stop_request.hpp"
#include "service/zeldef_sync.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace corvantis::app {
namespace {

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
        // The "new zeldefs" line and its formatted copy live together.
        platform::prepare_heap(2 * service::new_definitions_line_size(*loaded));
        service::ZelDefService service(std::move(definitions), std::move(client));
        updated = co_await service.update(std::move(*loaded));
    }
    // The load's and the sync's temporaries: megabytes for large definitions.
    platform::return_free_memory();
    co_return updated;
}

}  // namespace corvantis::app
