/*
 * Checks how load_zeldefs turns a definitions file into a ZelConfig, with locations keyed by code
 * and categories by location and number. The tests write a file through the fixture, load it and
 * compare the whole model, to whose expected value with_zel_po adds the built-in entries of
 * location 9999. Failures must pass on the reader's message, and the captured log shows which of
 * them are logged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "harness/log_capture.hpp"
#include "support/diagnostic.hpp"
#include "zeldef/read_zeldefs.hpp"
#include "zeldef/zeldef_file.hpp"

namespace corvantis::zeldef {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ZelConfig, outside the unnamed one below.
void PrintTo(const ZelConfig& config, std::ostream* out) {
    *out << diag::to_multiline(config);
}

namespace {

using LoadZeldefs = ZeldefFileTest;

const ZelConfig ZEL_PO_ONLY{{{9999, {9999, "ZEL PO"}}},
                            {{{9999, 8}, {9999, 8, "Connection to PO-server lost", 0}},
                             {{9999, 9}, {9999, 9, "Unassigned alarms in ZEL-PO", 0}}}};

// `config` with the built-in entries added.
ZelConfig with_zel_po(ZelConfig config) {
    // insert leaves existing keys alone, so an expected entry for 9999 would win over the built-in
    // one. The parameter is a copy, which the caller does not see change.
    config.locations.insert(ZEL_PO_ONLY.locations.begin(), ZEL_PO_ONLY.locations.end());
    config.categories.insert(ZEL_PO_ONLY.categories.begin(), ZEL_PO_ONLY.categories.end());
    return config;
}

TEST_F(LoadZeldefs, BuildsTheModelOfTheExampleFile) {
    const auto config = load_zeldefs(write_file(EXAMPLE_FILE));
    ASSERT_TRUE(config.has_value()) << config.error().text;
    EXPECT_EQ(*config, with_zel_po({{{12, {12, "Hall"}}, {20, {20, "Office"}}},
                                    {{{12, 3}, {12, 3, "Fire", 30}}, {{12, 4}, {12, 4, "Door open", 0}}}}));
    // The text also fixes the order, by location and then by category: (12, 4) comes before (9999,
    // 8).
    EXPECT_EQ(diag::to_string(config->categories),
              "{(12, 3): ZelCategory { location_id: 12, id: 3, name: \"Fire\", group_delay: 30 }, "
              "(12, 4): ZelCategory { location_id: 12, id: 4, name: \"Door open\", group_delay: 0 "
              "}, (9999, 8): ZelCategory { location_id: 9999, id: 8, name: \"Connection to "
              "PO-server lost\", group_delay: 0 }, (9999, 9): ZelCategory { location_id: 9999, id: "
              "9, name: \"Unassigned alarms in ZEL-PO\", group_delay: 0 }}");
}

TEST(LoadExampleZeldefs, LoadsTheShippedExample) {
    const auto examples = std::filesystem::path(CORVANTIS_SOURCE_DIR) / "examples";
    const auto config = load_zeldefs((examples / "zeldef.xml").string());
    ASSERT_TRUE(config.has_value()) << config.error().text;
    // The built-in location counts too: three come from the file and the fourth is 9999.
    EXPECT_EQ(config->locations.size(), 4U);
    EXPECT_EQ(config->categories.at({12, 3}), (ZelCategory{12, 3, "Fire", 30}));
}

TEST_F(LoadZeldefs, MapsTheFileRecords) {
    struct Case {
        std::string name;
        std::string content;
        ZelConfig expected;
    };
    // A file that leaves no location of its own gives an empty model, without even the built-in
    // entries; one with a location besides 9999 gets them. A repeated location takes the later
    // name, but its categories are merged: 12 first has 1 "a" and 2 "b", then 2 "B" and 3 "c", and
    // ends with "a", "B" and "c".
    const std::vector<Case> cases = {
        {"no locations", "<Root><Other/></Root>", {}},
        {"only location 9999",
         R"(<Root><Location Code="9999" Name="Mine"><Alarm Code="1" Name="x"/></Location></Root>)",
         {}},
        {"file location 9999 dropped with its alarms",
         R"(<Root><Location Code="9999" Name="Mine"><Alarm Code="8" Name="Other"/>)"
         R"(<Alarm Code="5" Name="Extra" GroupDelay="3"/></Location>)"
         R"(<Location Code="12" Name="Hall"/></Root>)",
         with_zel_po({{{12, {12, "Hall"}}}, {}})},
        {"later records replace earlier ones",
         R"(<Root><Location Code="12" Name="Hall"><Alarm Code="1" Name="a"/>)"
         R"(<Alarm Code="2" Name="b"/></Location><Location Code="12" Name="Lobby">)"
         R"(<Alarm Code="2" Name="B" GroupDelay="9"/><Alarm Code="3" Name="c"/></Location></Root>)",
         with_zel_po({{{12, {12, "Lobby"}}},
                      {{{12, 1}, {12, 1, "a", 0}}, {{12, 2}, {12, 2, "B", 9}}, {{12, 3}, {12, 3, "c", 0}}}})},
        {"category numbers local to their location, names as read",
         R"(<Root><Location Code="20" Name=" Office "><Alarm Code="3" Name=" Door "/></Location>)"
         R"(<Location Code="12" Name="Hall"><Alarm Code="3" Name="Fire"/></Location></Root>)",
         with_zel_po({{{12, {12, "Hall"}}, {20, {20, " Office "}}},
                      {{{12, 3}, {12, 3, "Fire", 0}}, {{20, 3}, {20, 3, " Door ", 0}}}})},
    };
    for (const auto& c : cases) {
        const auto config = load_zeldefs(write_file(c.content));
        ASSERT_TRUE(config.has_value()) << c.name << ": " << config.error().text;
        EXPECT_EQ(*config, c.expected) << c.name;
    }
}

TEST_F(LoadZeldefs, PassesReaderErrorsOn) {
    // Has to exist before the first load to catch its lines. It serves both failures below, so the
    // check that it is still empty after the first one lets the last check expect exactly one
    // line.
    const testing::LogCapture log;
    const auto missing_path = path_in_folder("missing.xml");
    const auto missing = load_zeldefs(missing_path);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "The file '" + missing_path + "' could not be found");
    // A missing file is reported to the caller alone, whereas malformed content is also logged.
    EXPECT_TRUE(log.lines().empty());

    // A typo must not yield empty definitions, which would delete everything downstream.
    const auto malformed = load_zeldefs(write_file(R"(<Root><Location Code="12" Name="Hall"></Root>)"));
    // The start tag of Location ends at column 38, "</" takes 39 and 40, and the mismatched name
    // Root starts at 41.
    ASSERT_FALSE(malformed.has_value());
    EXPECT_EQ(malformed.error().text, "failed to deserialize zeldefs: Syntax: 1:41 mismatched tag");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR corvantis::zeldef::zeldef - failed to "
                                                    "deserialize zeldefs: Syntax: 1:41 mismatched "
                                                    "tag"});
}

}  // namespace
}  // namespace corvantis::zeldef
