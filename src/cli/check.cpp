/*
 * Checks the settings, then the definitions they name, then compares the definitions with the REST
 * API, and turns the outcome into an exit status. Each step returns a Result; the first failure
 * travels up to run_check, which prints it through failed. Progress lines are written as soon as a
 * step succeeds, so a failing run can still have reported the earlier steps on `out`.
 */
#include "cli/check.hpp"

#include <fmt/format.h>

#include "app/config_file.hpp"
#include "app/settings.hpp"
#include "cli/plan_printer.hpp"
#include "platform/process/environment.hpp"
#include "restapi/restclient.hpp"
#include "service/rest_definitions.hpp"
#include "service/sync_plan.hpp"
#include "zeldef/read_zeldefs.hpp"

namespace corvantis::cli {
namespace {

// "zeldef.xml:12:11: failed to deserialize zeldefs: ..." as compilers and `nginx -t` say it, so
// that an editor can jump to the place.
Error in_file(const std::string& path, const Error& error) {
    // An error without a place gets the path alone in front; a place adds line and column.
    if (!error.where) return Error{path + ": " + error.text};
    return Error{fmt::format("{}:{}:{}: {}", path, error.where->line, error.where->column, error.text)};
}

// A file given on the command line wins, and the environment variable is then not looked at.
Result<std::string> settings_path(const CheckOptions& options) {
    if (options.config_file) return *options.config_file;
    auto path = platform::environment_variable("CORVANTIS_CONFIG_FILE");
    if (!path) return fail("Failed to open config file: environment variable CORVANTIS_CONFIG_FILE is not set");
    return std::move(*path);
}

Result<app::Settings> read_settings(const std::string& path) {
    const auto text = app::read_config_file(path);
    // Rebuilt from the text alone, so a read error is reported with the path only; a parse error
    // below passes its place on to in_file.
    if (!text) return std::unexpected(in_file(path, Error{"Failed to open config file: " + text.error().text}));
    auto settings = app::parse_settings(*text);
    if (!settings) {
        const auto& error = settings.error();
        return std::unexpected(
            in_file(path, Error{"Failed to construct config from config file: " + error.text, error.where}));
    }
    return settings;
}

struct CheckedFiles {
    app::Settings settings;
    zeldef::ZelConfig definitions;
};

Result<CheckedFiles> check_files(const CheckOptions& options, std::ostream& out) {
    const auto path = settings_path(options);
    if (!path) return std::unexpected(path.error());
    auto settings = read_settings(*path);
    if (!settings) return std::unexpected(settings.error());
    out << "Settings " << *path << ": sound\n";

    // The path comes from the settings just read, which is why they have to parse first.
    auto definitions = zeldef::load_zeldefs(settings->ZelFile);
    if (!definitions) return std::unexpected(in_file(settings->ZelFile, definitions.error()));
    out << "Definitions " << settings->ZelFile << ": " << definitions->locations.size() << " locations, "
        << definitions->categories.size() << " categories\n";
    // Both parts are moved into the result, so it owns all that the comparison needs later.
    return CheckedFiles{std::move(*settings), std::move(*definitions)};
}

// The same client as the service's, so the same token and time-outs; it only reads.
Result<service::SyncPlan> plan_against_rest_api(const CheckedFiles& files, std::ostream& out, std::ostream& err) {
    restapi::RestClient client(files.settings.RestApiUrl, files.settings.BearerToken);
    const auto rest = service::read_rest_definitions(client);
    if (!rest) return std::unexpected(rest.error());
    out << "REST API: " << rest->locations.size() << " locations, " << rest->categories.size() << " categories\n";
    auto plan = service::plan_sync(files.definitions, *rest);
    // Entries left out of the plan are reported as problems but do not decide the exit status:
    // run_check looks at the writes alone.
    for (const auto& left_out : plan.left_out) err << left_out << '\n';
    return plan;
}

// Returns the status as well as printing, so that run_check can leave with a single return
// statement.
CheckStatus failed(const Error& error, std::ostream& err) {
    err << error.text << "\ncorvantis --check: failed\n";
    return check_failed;
}

}  // namespace

CheckStatus run_check(const CheckOptions& options, std::ostream& out, std::ostream& err) {
    const auto files = check_files(options, out);
    if (!files) return failed(files.error(), err);
    // Leaves before a REST client is constructed, so an offline check needs neither the network
    // nor a valid token.
    if (options.offline) {
        out << "REST API: not asked (--offline)\n"
            << "corvantis --check: settings and definitions are sound; the platform was not asked\n";
        return check_sound;
    }
    const auto plan = plan_against_rest_api(*files, out, err);
    if (!plan) return failed(plan.error(), err);
    // Printed before the plan is tested for writes, so an empty plan still shows its line of
    // counts.
    print_plan(*plan, out);
    if (!plan->has_writes()) {
        out << "corvantis --check: settings, definitions and platform agree\n";
        return check_sound;
    }
    const auto writes = plan->write_count();
    out << "corvantis --check: a synchronisation would write " << writes << (writes == 1 ? " change\n" : " changes\n");
    return check_plan_not_empty;
}

}  // namespace corvantis::cli
