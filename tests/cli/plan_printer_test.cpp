#include "cli/plan_printer.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace corvantis::cli {
namespace {

std::string printed(const service::SyncPlan& plan) {
    std::ostringstream out;
    print_plan(plan, out);
    return out.str();
}

zeldef::ZelConfig definitions() {
    zeldef::ZelConfig config;
    config.locations = {{12, {12, "Hall"}}, {30, {30, "Garage \"B\""}}};
    config.categories = {
        {{12, 3}, {12, 3, "Fire", 30}}, {{12, 4}, {12, 4, "Door ajar", 0}}, {{30, 1}, {30, 1, "Smoke", 0}}};
    return config;
}

// Every kind of write at once: the lines keep the sending order (locations before categories,
// deletes before puts before posts) and show the JSON bodies; a deleted location's categories
// get no line of their own.
TEST(PrintPlan, OneLinePerWriteInSendingOrderThenTheCounts) {
    const service::RestDefinitions rest{
        {{"20", "Office"}, {"012", "Hall"}, {"7", "Old"}},
        {{"12", "4", "Door open"}, {"12", "5", "Gone"}, {"20", "1", "Window"}, {"12", "6", "Gone too"}},
    };
    EXPECT_EQ(printed(service::plan_sync(definitions(), rest)),
              "delete location {\"custom_id\":\"7\",\"name\":\"Old\"}\n"
              "delete location {\"custom_id\":\"20\",\"name\":\"Office\"}\n"
              "post location {\"custom_id\":\"30\",\"name\":\"Garage \\\"B\\\"\"}\n"
              "delete category {\"location_custom_id\":\"12\",\"name\":\"Gone\",\"topic\":\"5\"}\n"
              "delete category {\"location_custom_id\":\"12\",\"name\":\"Gone too\",\"topic\":\"6\"}\n"
              "put category {\"location_custom_id\":\"12\",\"name\":\"Door ajar\",\"topic\":\"4\"}\n"
              "post category {\"location_custom_id\":\"12\",\"name\":\"Fire\",\"topic\":\"3\"}\n"
              "post category {\"location_custom_id\":\"30\",\"name\":\"Smoke\",\"topic\":\"1\"}\n"
              "Plan: 4 deletes, 1 put, 3 posts\n");
}

TEST(PrintPlan, AnAgreeingApiGivesOnlyTheCounts) {
    const service::RestDefinitions rest{
        {{"30", "Garage \"B\""}, {"12", "Hall"}},
        {{"12", "3", "Fire"}, {"12", "4", "Door ajar"}, {"30", "1", "Smoke"}},
    };
    const auto plan = service::plan_sync(definitions(), rest);
    EXPECT_FALSE(plan.has_writes());
    EXPECT_EQ(printed(plan), "Plan: 0 deletes, 0 puts, 0 posts\n");
}

// A name with a line break still gives one line: JSON escapes it.
TEST(PrintPlan, ControlCharactersInNamesStayOnOneLine) {
    zeldef::ZelConfig config;
    config.locations = {{1, {1, "Two\nlines"}}};
    const auto plan = service::plan_sync(config, {});
    EXPECT_TRUE(plan.has_writes());
    EXPECT_EQ(printed(plan),
              "post location {\"custom_id\":\"1\",\"name\":\"Two\\nlines\"}\nPlan: 0 deletes, 0 puts, 1 post\n");
}

}  // namespace
}  // namespace corvantis::cli
