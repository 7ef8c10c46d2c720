#include "app/update_zeldefs.hpp"

#include "service/zeldef_sync.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace corvantis::app {

asio::awaitable<Result<void>> update_zeldefs(std::string path, zeldef::SharedZelConfig definitions,
                                             std::shared_ptr<restapi::RestClient> client) {
    auto loaded = zeldef::load_zeldefs(path);
    if (!loaded) co_return std::unexpected(loaded.error());
    service::ZelDefService service(std::move(definitions), std::move(client));
    co_return co_await service.update(std::move(*loaded));
}

}  // namespace corvantis::app
