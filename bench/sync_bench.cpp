// A definitions sync that already agrees: the REST API lists exactly the file's locations and
// categories, so the sync makes its two reads and no write. Thread CPU and wall time per
// definitions entry, split into loading the file, reading the two replies, comparing, and
// describing the definitions for the "new zeldefs" line; two sizes, measured in turns.

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "harness/run_coroutine.hpp"
#include "logging/logger.hpp"
#include "platform/process/free_memory.hpp"
#include "rig/definitions.hpp"
#include "rig/measure.hpp"
#include "rig/rest_responder.hpp"
#include "rig/run_bench.hpp"
#include "rig/temp_folder.hpp"
#include "service/zeldef_sync.hpp"
#include "support/diagnostic.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace {

using namespace corvantis;
using namespace corvantis::bench;

constexpr std::uint32_t CATEGORIES_PER_LOCATION = 10;
constexpr int REPEATS = 7;
constexpr double TARGET_CPU_PER_ENTRY_US = 5.0;
constexpr double TARGET_GROWTH = 1.3;

// One sync's pieces. The comparison is not callable on its own: it is what update() spends
// beyond its reads and the description of the definitions.
struct Split {
    Cost load;      // load_zeldefs
    Cost reads;     // RestClient::get_locations + get_categories
    Cost describe;  // diag::to_multiline of the definitions
    Cost log_line;  // the "new zeldefs: " line handed to the logger (this program's loggers have no sinks)
    Cost update;    // ZelDefService::update as a whole: describe, log line, reads, compare
    Cost compare() const {
        return {update.wall_us - reads.wall_us - describe.wall_us - log_line.wall_us,
                update.cpu_us - reads.cpu_us - describe.cpu_us - log_line.cpu_us,
                update.minor_faults - reads.minor_faults - describe.minor_faults - log_line.minor_faults};
    }
    double total_cpu_us() const { return load.cpu_us + update.cpu_us; }
};

zeldef::ZelConfig load_or_throw(const std::string& path) {
    auto loaded = zeldef::load_zeldefs(path);
    if (!loaded) throw std::runtime_error(loaded.error().text);
    return std::move(*loaded);
}

// One size: its file, a REST API that agrees with it, and the service's sync.
class Scenario {
public:
    explicit Scenario(std::uint32_t locations)
        : locations_(locations),
          path_(folder_.write("zeldef.xml", zeldef_file(locations, CATEGORIES_PER_LOCATION))),
          definitions_(load_or_throw(path_)),
          rest_({{"GET", "/Locations", locations_reply(definitions_)},
                 {"GET", "/Categories", categories_reply(definitions_)}}),
          client_(std::make_shared<restapi::RestClient>(rest_.base_url(), "token")),
          sync_(std::make_shared<AsyncRwLock<zeldef::ZelConfig>>(), client_) {}

    std::uint32_t locations() const { return locations_; }
    std::size_t line_bytes() const { return line_bytes_; }
    double entries() const {
        return static_cast<double>(definitions_.locations.size() + definitions_.categories.size());
    }

    // Each piece into fresh variables; update() replaces the definitions that the previous run
    // put in force, as the service does on a change of the file.
    Split measure_once() {
        Split split;
        std::optional<zeldef::ZelConfig> loaded;
        split.load = measure([&] { loaded = load_or_throw(path_); });
        if (*loaded != definitions_) throw std::runtime_error("the file loaded differently");

        std::string text;
        split.describe = measure([&] { text = diag::to_multiline(definitions_); });
        line_bytes_ = text.size();
        split.log_line = measure([&] {
            text.insert(0, "new zeldefs: ");
            sync_log_->info(std::string_view(text));
        });

        std::optional<Result<std::vector<restapi::Location>>> rest_locations;
        std::optional<Result<std::vector<restapi::Category>>> rest_categories;
        split.reads = measure([&] {
            rest_locations = client_->get_locations();
            rest_categories = client_->get_categories();
        });
        if (!*rest_locations || !*rest_categories || (*rest_locations)->size() != definitions_.locations.size() ||
            (*rest_categories)->size() != definitions_.categories.size()) {
            throw std::runtime_error("the REST API's lists were not read whole");
        }

        zeldef::ZelConfig copy = definitions_;
        split.update = measure([&] {
            if (!testing::run_coroutine(sync_.update(std::move(copy)))) throw std::runtime_error("the sync failed");
        });
        return split;
    }

    // Every run read both lists twice (once alone, once in the sync) and wrote nothing.
    void check_only_reads(int runs) const {
        const auto reads = static_cast<std::uint64_t>(2 * runs);
        if (rest_.hits("GET", "/Locations") != reads || rest_.hits("GET", "/Categories") != reads ||
            rest_.unrouted_hits() != 0) {
            throw std::runtime_error("the sync made other requests than its two reads");
        }
    }

private:
    std::uint32_t locations_;
    TempFolder folder_;
    std::string path_;
    zeldef::ZelConfig definitions_;
    RestResponder rest_;
    std::shared_ptr<restapi::RestClient> client_;
    service::ZelDefService sync_;
    std::shared_ptr<spdlog::logger> sync_log_ = logging::get("corvantis::service::zeldef");
    std::size_t line_bytes_ = 0;
};

template <typename Piece>
Cost median_of(const std::vector<Split>& runs, Piece piece) {
    std::vector<Cost> costs;
    for (const auto& run : runs) costs.push_back(piece(run));
    return median(costs);
}

// The medians of the pieces, and of the total per entry.
struct Figures {
    Split split;
    double cpu_per_entry = 0;
};

Figures figures(const std::vector<Split>& runs, double entries) {
    Figures f;
    f.split.load = median_of(runs, [](const Split& s) { return s.load; });
    f.split.reads = median_of(runs, [](const Split& s) { return s.reads; });
    f.split.describe = median_of(runs, [](const Split& s) { return s.describe; });
    f.split.log_line = median_of(runs, [](const Split& s) { return s.log_line; });
    f.split.update = median_of(runs, [](const Split& s) { return s.update; });
    std::vector<double> totals;
    for (const auto& run : runs) totals.push_back(run.total_cpu_us() / entries);
    f.cpu_per_entry = median(totals);
    return f;
}

void print_piece(const char* name, const Cost& cost, double entries) {
    std::printf("  %-9s %6.2f CPU %6.2f wall %7.3f page faults\n", name, cost.cpu_us / entries, cost.wall_us / entries,
                cost.minor_faults / entries);
}

void print(const Scenario& scenario, const Figures& f) {
    const double n = scenario.entries();
    std::printf("%u locations, %.0f entries, new zeldefs line %zu bytes; per entry, median of %d:\n",
                scenario.locations(), n, scenario.line_bytes(), REPEATS);
    print_piece("load", f.split.load, n);
    print_piece("reads", f.split.reads, n);
    print_piece("compare", f.split.compare(), n);
    print_piece("describe", f.split.describe, n);
    print_piece("log line", f.split.log_line, n);
    std::printf("  %-9s %6.2f CPU (load + update)\n", "in all", f.cpu_per_entry);
}

void run() {
    platform::keep_freed_memory_for_reuse();  // the heap as the service sets it up
    std::array<Scenario, 2> scenarios{Scenario(1000), Scenario(10000)};
    std::array<std::vector<Split>, 2> runs;
    for (int r = 0; r < REPEATS; ++r) {
        for (std::size_t i = 0; i < scenarios.size(); ++i) {
            runs[i].push_back(scenarios[i].measure_once());
            platform::return_free_memory();  // as after each of the service's updates
        }
    }
    std::printf("definitions sync that already agrees, %u categories per location\n", CATEGORIES_PER_LOCATION);
    std::array<Figures, 2> results;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        scenarios[i].check_only_reads(REPEATS);
        results[i] = figures(runs[i], scenarios[i].entries());
        print(scenarios[i], results[i]);
    }
    const double worst = std::max(results[0].cpu_per_entry, results[1].cpu_per_entry);
    const double growth = results[1].cpu_per_entry / results[0].cpu_per_entry;
    std::printf("CPU per entry in all, at most %.2f us (target <= %.1f: %s)\n", worst, TARGET_CPU_PER_ENTRY_US,
                worst <= TARGET_CPU_PER_ENTRY_US ? "met" : "MISSED");
    std::printf("CPU per entry at %u / at %u = %.2f (target <= %.1f: %s)\n", scenarios[1].locations(),
                scenarios[0].locations(), growth, TARGET_GROWTH, growth <= TARGET_GROWTH ? "met" : "MISSED");
}

}  // namespace

int main() {
    return corvantis::bench::run_bench("bench_sync", run);
}
