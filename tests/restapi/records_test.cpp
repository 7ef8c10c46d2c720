/*
 * Covers the records sent to and read from the REST API in three respects: their JSON form from
 * to_json, the limits that trimmed() puts on an alarm, and their diagnostic form. JSON has its
 * members sorted by name, while diagnostics keep the declaration order. trimmed() returns a
 * changed copy: it shortens message, name and unique_id to byte limits without splitting a
 * character, then replaces characters in unique_id. Most alarm tests start from fire_alarm() and
 * change one or two members.
 */
#include <gtest/gtest.h>

#include "restapi/alarm.hpp"
#include "restapi/category.hpp"
#include "restapi/location.hpp"
#include "restapi/watchdog.hpp"

namespace corvantis::restapi {
namespace {

// Its texts are within the limits and its unique_id needs no replacement, so trimmed() gives it
// back unchanged and a test sees only the effect of its own change.
ApiAlarm fire_alarm() {
    return ApiAlarm{true, "3", "12", "Fire", "Fire", "12Fire"};
}

TEST(RecordJson, LocationIsCompactWithSortedMembers) {
    EXPECT_EQ(to_json(Location{"7", "Hall"}), R"({"custom_id":"7","name":"Hall"})");
}

TEST(RecordJson, CategoryMembersAreInByteOrderNotDeclarationOrder) {
    EXPECT_EQ(to_json(Category{"7", "12", "Brand"}), R"({"location_custom_id":"7","name":"Brand","topic":"12"})");
}

TEST(RecordJson, AlarmCarriesItsValueAsBoolean) {
    EXPECT_EQ(to_json(fire_alarm()),
              R"({"alarm_value":true,"category_topic":"3","location_custom_id":"12","message":"Fire",)"
              R"("name":"Fire","unique_id":"12Fire"})");
    ApiAlarm recover = fire_alarm();
    recover.alarm_value = false;
    // alarm_value sorts first among the names, so the start of the text is enough to see the
    // boolean.
    EXPECT_TRUE(to_json(recover).starts_with(R"({"alarm_value":false,)"));
}

TEST(RecordJson, WatchdogIsThirtyCharacters) {
    const std::string json = to_json(ApiWatchdog{1200});
    EXPECT_EQ(json, R"({"next_kick_before_secs":1200})");
    // The count holds for a four-digit value: 25 bytes up to and including the colon, 4 digits and
    // the closing brace. Longer numbers, like the 32-bit maximum below, make it longer.
    EXPECT_EQ(json.size(), 30u);
    EXPECT_EQ(to_json(ApiWatchdog{4294967295u}), R"({"next_kick_before_secs":4294967295})");
}

TEST(RecordJson, EscapesControlCharactersAndKeepsNonAscii) {
    // Escapes go to the quote, the backslash and bytes below 0x20, with short forms for \b \f \n
    // \r \t. The byte 0x7f, the slash and non-ASCII characters pass as they are.
    const std::string text = std::string("q\" b\\ \b\f\n\r\t \x01\x1f\x7f /") + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\xa5";
    EXPECT_EQ(to_json(Location{text, ""}), R"({"custom_id":"q\" b\\ \b\f\n\r\t \u0001\u001f)"
                                           "\x7f /\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\xa5"
                                           R"(","name":""})");
    // The explicit length keeps the zero byte and the b; a plain literal would end after the a.
    EXPECT_EQ(to_json(Location{std::string("a\0b", 3), "x"}), R"({"custom_id":"a\u0000b","name":"x"})");
}

TEST(RecordJson, IllFormedUtf8IsReplacedNotThrown) {
    std::string json;
    // The literal is split so that b is not read as a further hex digit of \xff. The lone \xc3 is
    // a character cut off after its first byte; like \xff, it becomes U+FFFD.
    EXPECT_NO_THROW(json = to_json(Location{"a\xff"
                                            "b",
                                            "\xc3"}));
    EXPECT_EQ(json,
              "{\"custom_id\":\"a\xef\xbf\xbd"
              "b\",\"name\":\"\xef\xbf\xbd\"}");
    ApiAlarm alarm = fire_alarm();
    alarm.message = "bad \xed\xa0\x80 surrogate";
    EXPECT_NO_THROW(json = to_json(alarm));
}

TEST(AlarmTrimming, CutsMessageUniqueIdAndNameToTheirLimits) {
    // The lengths lie around the limit of 100: one above is cut, the limit itself and one below
    // are kept whole, and an empty message stays empty.
    const struct {
        std::size_t length;
        std::size_t kept;
    } message_cases[] = {{150, 100}, {101, 100}, {100, 100}, {99, 99}, {0, 0}};
    for (const auto& c : message_cases) {
        ApiAlarm alarm = fire_alarm();
        alarm.message = std::string(c.length, 'm');
        EXPECT_EQ(trimmed(alarm).message, std::string(c.kept, 'm')) << c.length;
    }
    ApiAlarm alarm = fire_alarm();
    alarm.unique_id = std::string(130, 'u');
    alarm.name = std::string(45, 'n');
    const ApiAlarm sent = trimmed(alarm);
    EXPECT_EQ(sent.unique_id, std::string(120, 'u'));
    EXPECT_EQ(sent.name, std::string(40, 'n'));
    // A name of exactly 40 bytes is within its limit and stays as it is.
    alarm.name = std::string(40, 'n');
    EXPECT_EQ(trimmed(alarm).name, alarm.name);
}

TEST(AlarmTrimming, LeavesTheOtherMembersAndTheOriginalAlone) {
    ApiAlarm alarm = fire_alarm();
    // These two members have no limit in trimmed(), so even 300 bytes must pass through; the long
    // message makes sure that trimming really takes place.
    alarm.category_topic = std::string(300, '3');
    alarm.location_custom_id = std::string(300, '1');
    alarm.message = std::string(300, 'm');
    const ApiAlarm copy = alarm;
    const ApiAlarm sent = trimmed(alarm);
    EXPECT_EQ(alarm, copy);
    EXPECT_EQ(sent.category_topic, alarm.category_topic);
    EXPECT_EQ(sent.location_custom_id, alarm.location_custom_id);
    EXPECT_TRUE(sent.alarm_value);
    EXPECT_EQ(trimmed(fire_alarm()), fire_alarm());
}

TEST(AlarmTrimming, NeverCutsInsideACharacter) {
    const std::string e_acute = "\xc3\xa9";       // 2 bytes
    const std::string euro = "\xe2\x82\xac";      // 3 bytes
    const std::string fire = "\xf0\x9f\x94\xa5";  // 4 bytes
    // Limits count bytes, and a character that would cross byte 100 is dropped whole. 99 letters
    // and a two-byte é make 101 bytes, so 99 remain; with 98 letters the é ends exactly at 100 and
    // stays, and only the b goes. The euro and fire cases repeat this for three and four bytes.
    const struct {
        std::string message;
        std::string expected;
    } cases[] = {
        {std::string(99, 'a') + e_acute, std::string(99, 'a')},
        {std::string(98, 'a') + e_acute + "b", std::string(98, 'a') + e_acute},
        {std::string(98, 'a') + euro, std::string(98, 'a')},
        {std::string(97, 'a') + euro + "b", std::string(97, 'a') + euro},
        {std::string(97, 'a') + fire, std::string(97, 'a')},
        {std::string(96, 'a') + fire + "b", std::string(96, 'a') + fire},
        {std::string(50, 'x') + std::string(50, 'y') + fire, std::string(50, 'x') + std::string(50, 'y')},
    };
    for (const auto& c : cases) {
        ApiAlarm alarm = fire_alarm();
        alarm.message = c.message;
        EXPECT_EQ(trimmed(alarm).message, c.expected) << c.message.size();
    }
    ApiAlarm alarm = fire_alarm();
    // The same rule at the limit of 40: 39 + 2 bytes is one too many, so the é goes.
    alarm.name = std::string(39, 'n') + e_acute;
    EXPECT_EQ(trimmed(alarm).name, std::string(39, 'n'));
}

TEST(AlarmTrimming, IllFormedTextComesOutValid) {
    ApiAlarm alarm = fire_alarm();
    // The limit applies to the repaired text: a replacement takes three bytes where the bad byte
    // took one, and 99 + 3 would pass 100.
    alarm.message = std::string(99, 'a') + "\xff\xfe";
    const ApiAlarm sent = trimmed(alarm);
    EXPECT_LE(sent.message.size(), 100u);
    EXPECT_EQ(sent.message, std::string(99, 'a'));  // U+FFFD would not fit
    alarm.message = "a\xff";
    EXPECT_EQ(trimmed(alarm).message, "a\xef\xbf\xbd");
}

TEST(AlarmTrimming, CleansTheUniqueIdCharacterByCharacter) {
    // Letters, digits, "-", "_" and braces stay in these cases; each other character becomes one
    // "_", however many bytes it has. Neighbours are not merged: "]/(" gives three.
    const struct {
        std::string id;
        std::string sent;
    } cases[] = {
        {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"},
        {"12Fire", "12Fire"},
        {"a b", "a_b"},
        {"a.b", "a_b"},
        {"a:b", "a_b"},
        {"caf\xc3\xa9", "caf_"},  // é: two bytes, one "_"
        {"\xe2\x82\xac"
         "1",
         "_1"},                         // €: three bytes
        {"x\xf0\x9f\x94\xa5y", "x_y"},  // four bytes
        {"under_score-dash", "under_score-dash"},
        {"[x]/(y)", "_x___y_"},
        {"tab\there", "tab_here"},
        {"a\xff"
         "b",
         "a_b"},  // an ill-formed byte counts as one character
        {"", ""},
    };
    for (const auto& c : cases) {
        ApiAlarm alarm = fire_alarm();
        alarm.unique_id = c.id;
        EXPECT_EQ(trimmed(alarm).unique_id, c.sent) << c.id;
    }
}

TEST(AlarmTrimming, CleaningComesAfterTheCut) {
    // 60 two-byte letters are 120 bytes: none is cut, each becomes one "_".
    std::string id;
    // 61 letters are 122 bytes, so the cut at 120 removes one. Replacing first would shrink the
    // text to 61 bytes, under the limit, and leave 61 underscores.
    for (int i = 0; i < 61; ++i) id += "\xc3\xa9";
    ApiAlarm alarm = fire_alarm();
    alarm.unique_id = id;
    EXPECT_EQ(trimmed(alarm).unique_id, std::string(60, '_'));
    // The é would occupy bytes 120 and 121, so it is dropped whole before the replacement could
    // turn it into an "_" that fits.
    alarm.unique_id = std::string(119, 'a') + "\xc3\xa9" + "zzz";
    EXPECT_EQ(trimmed(alarm).unique_id, std::string(119, 'a'));
}

TEST(RecordDiagnostics, ShowMembersInDeclarationOrder) {
    EXPECT_EQ(diag::to_string(Location{"7", "Hall"}), R"(Location { custom_id: "7", name: "Hall" })");
    EXPECT_EQ(diag::to_string(Category{"7", "12", "Brand"}),
              R"(Category { location_custom_id: "7", topic: "12", name: "Brand" })");
    EXPECT_EQ(diag::to_string(fire_alarm()),
              R"(ApiAlarm { alarm_value: true, category_topic: "3", location_custom_id: "12", )"
              R"(message: "Fire", name: "Fire", unique_id: "12Fire" })");
    EXPECT_EQ(diag::to_string(ApiWatchdog{1200}), "ApiWatchdog { next_kick_before_secs: 1200 }");
}

TEST(RecordDiagnostics, EscapeTexts) {
    // The expected text is a raw string, so \" and \t and \n in it are a backslash and a character
    // each, as the diagnostics print them.
    EXPECT_EQ(diag::to_string(Location{"a\"b", "t\tn\n"}), R"(Location { custom_id: "a\"b", name: "t\tn\n" })");
}

TEST(RecordDiagnostics, MultiLine) {
    // Each level is indented by four more spaces, and the last member and the last element also
    // end with a comma.
    EXPECT_EQ(diag::to_multiline(std::vector<Location>{{"7", "Hall"}}),
              "[\n    Location {\n        custom_id: \"7\",\n        name: \"Hall\",\n    },\n]");
}

}  // namespace
}  // namespace corvantis::restapi
