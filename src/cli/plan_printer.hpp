#pragma once

#include <ostream>

#include "service/sync_plan.hpp"

namespace corvantis::cli {

// One line per write in sending order, the record as the JSON a put or post sends (a delete
// sends none: its line shows the entry the REST API lists), then the three counts:
//   delete location {"custom_id":"20","name":"Office"}
//   put category {"location_custom_id":"12","name":"Door ajar","topic":"4"}
//   Plan: 1 delete, 1 put, 0 posts
void print_plan(const service::SyncPlan& plan, std::ostream& out);

}  // namespace corvantis::cli
