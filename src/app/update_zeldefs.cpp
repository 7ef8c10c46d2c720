#include "app/update_zeldefs.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/environment.hpp"
#include "platform/free_memory.hpp"
#include "service/zeldef_sync.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace corvantis::app {

asio::awaitable<Result<void>> update_zeldefs(std::string path, zeldef::SharedZelConfig definitions,
                                             std::shared_ptr<restapi::RestClient> client) {
    // An update takes about twelve times the file's size of heap at its peak (80 MiB above idle
    // for the 6.6 MiB of 10,000 locations with 10 categories each): a little more is faulted in
    // at once, up to a bound that a file which then fails to load cannot make a burden.
    constexpr std::uintmax_t heap_per_file_byte = 13;
    constexpr std::uintmax_t most_prepared = 128 * 1024 * 1024;
    std::error_code unknown_size;
    const auto file_size = std::filesystem::file_size(platform::utf8_path(path), unknown_size);
    if (!unknown_size) {
        platform::prepare_heap(static_cast<std::size_t>(std::min(file_size * heap_per_file_byte, most_prepared)));
    }
    Result<void> updated;
    if (auto loaded = zeldef::load_zeldefs(path); !loaded) {
        updated = std::unexpected(loaded.error());
    } else {
        service::ZelDefService service(std::move(definitions), std::move(client));
        updated = co_await service.update(std::move(*loaded));
    }
    // The load's and the sync's temporaries: megabytes for large definitions.
    platform::return_free_memory();
    co_return updated;
}

}  // namespace corvantis::app
