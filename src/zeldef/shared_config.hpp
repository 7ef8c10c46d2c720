#pragma once

#include <memory>

#include "support/async_rwlock.hpp"
#include "zeldef/model.hpp"

namespace corvantis::zeldef {

// The definitions in force, replaced as a whole by each definitions update.
using SharedZelConfig = std::shared_ptr<AsyncRwLock<ZelConfig>>;

}  // namespace corvantis::zeldef
