/*
 * Prints a plan as one line per write and a closing line of counts. The type of each record
 * selects the overload of kind at compile time, while the counts come from the sizes of the plan's
 * lists.
 */
#include "cli/plan_printer.hpp"

#include <cstddef>
#include <string_view>

namespace corvantis::cli {
namespace {

std::string_view kind(const restapi::Location&) {
    return "location";
}

std::string_view kind(const restapi::Category&) {
    return "category";
}

// Only exactly 1 goes without the "s": 0 gives "0 posts", 1 gives "1 post".
std::string count(std::size_t n, std::string_view verb) {
    return std::to_string(n) + " " + std::string(verb) + (n == 1 ? "" : "s");
}

}  // namespace

void print_plan(const service::SyncPlan& plan, std::ostream& out) {
    service::for_each_write(plan, [&](std::string_view verb, const auto& record) {
        out << verb << ' ' << kind(record) << ' ' << restapi::to_json(record) << '\n';
    });
    const auto& [locations, categories, left_out] = plan;
    out << "Plan: " << count(locations.removed.size() + categories.removed.size(), "delete") << ", "
        << count(locations.changed.size() + categories.changed.size(), "put") << ", "
        << count(locations.added.size() + categories.added.size(), "post") << '\n';
}

}  // namespace corvantis::cli
