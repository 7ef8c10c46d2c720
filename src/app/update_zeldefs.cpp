#include "app/update_zeldefs.hpp"

#include "platform/free_memory.hpp"
#include "service/zeldef_sync.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace corvantis::app {

asio::awaitable<Result<void>> update_zeldefs(std::string path, zeldef::SharedZelConfig definitions,
                                             std::shared_ptr<restapi::RestClient> client) {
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
