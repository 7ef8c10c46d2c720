#include <gtest/gtest.h>

#include "service/alarm.hpp"

namespace corvantis::service {
namespace {

TEST(ApiAlarmFilling, TextIdsAndUniqueId) {
    const zeldef::ZelCategory fire{12, 3, "Fire category", 30};
    const struct {
        Alarm alarm;
        bool alarm_value;
        restapi::ApiAlarm expected;
    } cases[] = {
        {{12, 3, AlarmKind::Active, "Fire - floor 2"},
         true,
         {true, "3", "12", "Fire - floor 2", "Fire - floor 2", "12Fire___floor_2"}},
        {{7, 3, AlarmKind::General, "a-b c"}, true, {true, "3", "7", "a-b c", "a-b c", "7a_b_c"}},
        // Without text the category's name stands in.
        {{12, 3, AlarmKind::Recover, ""},
         false,
         {false, "3", "12", "Fire category", "Fire category", "12Fire_category"}},
        // Other characters stay for the log; the REST client cleans what it sends.
        {{0, 0, AlarmKind::Active, "Caf\xc3\xa9.1"},
         true,
         {true, "0", "0", "Caf\xc3\xa9.1", "Caf\xc3\xa9.1", "0Caf\xc3\xa9.1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_api_alarm(c.alarm, fire, c.alarm_value), c.expected) << c.alarm.message;
    }
}

}  // namespace
}  // namespace corvantis::service
