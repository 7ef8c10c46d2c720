/*
 * Drives GroupAlarms through sequences of alarms and checks whether each one comes back as a plain
 * post or as a restore of the remembered alarms. info_of turns a Step into an AlarmInfo, step runs
 * the coroutine to its outcome, and summary folds that outcome into a short string so that whole
 * sequences compare as lists. What is remembered lives in the GroupAlarms object, so the order of
 * steps on one object decides the outcomes. The later tests look at the full restored entries, the
 * log lines and the put_back path.
 */
#include "service/group_alarms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/log_capture.hpp"
#include "harness/run_coroutine.hpp"

namespace corvantis::service {
namespace {

using enum AlarmKind;
using Strings = std::vector<std::string>;

// The defaults give a grouped alarm for location 12 and category 3, since a group_delay other than
// 0 is what lets an Active alarm be remembered. A case spells out only what it varies.
struct Step {
    AlarmKind kind;
    std::string text;
    std::uint32_t group_delay = 5;
    std::uint32_t location_id = 12;
    std::uint32_t category_id = 3;
};

// Both ids go into the alarm and into its category, so the two halves of an entry agree on the
// pair they belong to.
AlarmInfo info_of(const Step& s) {
    return {{s.location_id, s.category_id, s.kind, s.text}, {s.location_id, s.category_id, "Brand", s.group_delay}};
}

// "post", or "restore" followed by the texts of the restored alarms in list order.
std::string summary(const AlarmOutcome& outcome) {
    const auto* restore = std::get_if<RestoreGroup>(&outcome);
    if (restore == nullptr) return "post";
    std::string text = "restore";
    for (const auto& entry : restore->alarms) text += " " + entry.alarm.message;
    return text;
}

AlarmOutcome step(GroupAlarms& groups, const Step& s) {
    return testing::run_coroutine(groups.step(info_of(s)));
}

// Each step is finished before the next begins, because the state it leaves behind decides what
// the next one returns.
Strings steps(GroupAlarms& groups, const std::vector<Step>& sequence) {
    Strings outcomes;
    for (const auto& s : sequence) outcomes.push_back(summary(step(groups, s)));
    return outcomes;
}

// The key is passed apart from the entries, so even an empty list can name a group.
void put_back(GroupAlarms& groups, zeldef::CategoryKey key, const std::vector<Step>& failed) {
    std::vector<AlarmInfo> entries;
    for (const auto& s : failed) entries.push_back(info_of(s));
    testing::run_coroutine(groups.put_back(key, std::move(entries)));
}

TEST(GroupAlarms, StepSequences) {
    const struct {
        const char* name;
        std::vector<Step> sequence;
        Strings outcomes;
    } cases[] = {
        {"grouped actives are restored in arrival order",
         {{Active, "A1"}, {Active, "A2"}, {Recover, "R"}},
         {"post", "post", "restore A1 A2"}},
        {"group_delay 0 posts everything",
         {{Active, "A1", 0}, {Active, "A2", 0}, {Recover, "R", 0}, {Recover, "R", 5}},
         {"post", "post", "post", "post"}},
        {"recover with nothing remembered", {{Recover, "R"}}, {"post"}},
        {"a second recover is posted itself",
         {{Active, "A1"}, {Recover, "R"}, {Recover, "R"}},
         {"post", "restore A1", "post"}},
        {"general alarms are never remembered",
         {{General, "G1"}, {Recover, "R"}, {Active, "A1"}, {General, "G2"}, {Recover, "R"}},
         {"post", "post", "post", "post", "restore A1"}},
        {"identical actives are each restored",
         {{Active, "A1"}, {Active, "A1"}, {Recover, "R"}},
         {"post", "post", "restore A1 A1"}},
        {"an ungrouped recover leaves the group for a later grouped one",
         {{Active, "A1"}, {Recover, "R", 0}, {Recover, "R", 5}},
         {"post", "post", "restore A1"}},
        {"pairs are independent",
         {{Active, "A1", 5, 12, 3},
          {Active, "A2", 5, 12, 4},
          {Active, "A3", 5, 13, 3},
          {Recover, "R", 5, 12, 4},
          {Recover, "R", 5, 13, 3},
          {Recover, "R", 5, 12, 3},
          {Recover, "R", 5, 12, 4}},
         {"post", "post", "post", "restore A2", "restore A3", "restore A1", "post"}},
    };
    for (const auto& c : cases) {
        // A new object per case, or an alarm remembered in one case could turn up in the restore
        // of another.
        GroupAlarms groups;
        EXPECT_EQ(steps(groups, c.sequence), c.outcomes) << c.name;
    }
}

// Three different delays tell the sources apart: the restored entries must keep the 5 and 7 they
// arrived with and not take on the 9 of the recover. The empty message must come back empty too.
TEST(GroupAlarms, RestoreCarriesTheStoredAlarmsAndCategories) {
    GroupAlarms groups;
    const Step first{Active, "A1", 5};
    const Step second{Active, "", 7};  // the category as found when this alarm arrived
    step(groups, first);
    step(groups, second);
    const auto outcome = step(groups, {Recover, "R", 9});
    ASSERT_TRUE(std::holds_alternative<RestoreGroup>(outcome));
    EXPECT_EQ(std::get<RestoreGroup>(outcome).alarms, (std::vector<AlarmInfo>{info_of(first), info_of(second)}));
}

// Of the five steps only the first and the third log a line. A General alarm, a recover with
// nothing remembered and an Active alarm with delay 0 add none.
TEST(GroupAlarms, LogsAddAndRestoreInMultiLineForm) {
    GroupAlarms groups;
    const testing::LogCapture log;
    step(groups, {Active, "Fire \"1\"", 5});
    step(groups, {General, "G", 5});
    step(groups, {Recover, "R", 5});
    step(groups, {Recover, "R", 5});
    step(groups, {Active, "A", 0});
    EXPECT_EQ(log.lines(), (Strings{
                               "INFO corvantis::service::alarm - Adding Alarm {\n"
                               "    location_id: 12,\n"
                               "    category_id: 3,\n"
                               "    alarm_kind: Active,\n"
                               "    message: \"Fire \\\"1\\\"\",\n"
                               "} to group alarms",
                               "INFO corvantis::service::alarm - location id=12 category id=3 restore: [\n"
                               "    AlarmInfo {\n"
                               "        alarm: Alarm {\n"
                               "            location_id: 12,\n"
                               "            category_id: 3,\n"
                               "            alarm_kind: Active,\n"
                               "            message: \"Fire \\\"1\\\"\",\n"
                               "        },\n"
                               "        category: ZelCategory {\n"
                               "            location_id: 12,\n"
                               "            id: 3,\n"
                               "            name: \"Brand\",\n"
                               "            group_delay: 5,\n"
                               "        },\n"
                               "    },\n"
                               "]",
                           }));
}

// Entries whose restore failed go back ahead of those that arrived meanwhile, in their order.
TEST(GroupAlarms, PutBackGoesAheadOfNewerEntries) {
    GroupAlarms groups;
    steps(groups, {{Active, "A1"}, {Active, "A2"}, {Active, "A3"}});
    ASSERT_EQ(summary(step(groups, {Recover, "R"})), "restore A1 A2 A3");
    steps(groups, {{Active, "A4"}, {Active, "A5"}});
    // A2 is absent, as if its restore had worked, so only A1 and A3 rejoin the group.
    put_back(groups, {12, 3}, {{Active, "A1"}, {Active, "A3"}});
    EXPECT_EQ(summary(step(groups, {Recover, "R"})), "restore A1 A3 A4 A5");
}

TEST(GroupAlarms, PutBackIntoAnEmptyGroup) {
    GroupAlarms groups;
    put_back(groups, {12, 3}, {{Active, "A1"}});
    // An empty list must not create a group, or the recover for 12/4 would be answered with an
    // empty restore instead of being posted.
    put_back(groups, {12, 4}, {});
    EXPECT_EQ(summary(step(groups, {Recover, "R", 5, 12, 3})), "restore A1");
    EXPECT_EQ(summary(step(groups, {Recover, "R", 5, 12, 4})), "post");  // nothing failed, no group
}

}  // namespace
}  // namespace corvantis::service
