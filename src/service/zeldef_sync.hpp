#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "restapi/restclient.hpp"
#include "service/map_diff.hpp"
#include "service/sync_plan.hpp"
#include "zeldef/shared_config.hpp"

namespace corvantis::service {

// More than the "new zeldefs" line that installing `definitions` logs takes, unless their names
// are mostly escapes.
std::size_t new_definitions_line_size(const zeldef::ZelConfig& definitions);

// Puts new definitions into force and makes the REST API's locations and categories mirror them.
class ZelDefService {
public:
    ZelDefService(zeldef::SharedZelConfig definitions, std::shared_ptr<restapi::RestClient> client);

    // Holds the definitions write lock from installing `definitions` until the last REST call.
    asio::awaitable<Result<void>> update(zeldef::ZelConfig definitions);

private:
    Result<void> synchronise(const zeldef::ZelConfig& definitions);
    void sync_locations(const MapDiff<std::uint32_t, std::string>& diff);
    void sync_categories(const MapDiff<zeldef::CategoryKey, std::string>& diff);

    zeldef::SharedZelConfig definitions_;
    std::shared_ptr<restapi::RestClient> client_;
};

}  // namespace corvantis::service
