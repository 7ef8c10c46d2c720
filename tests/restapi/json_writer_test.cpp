/*
 * Holds to_compact_json to the bytes that nlohmann::json writes for the same members, for escapes,
 * ill-formed UTF-8 and the order of names.
 */
#include "restapi/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvantis::restapi {
namespace {

// What nlohmann::json writes for the same object, the form the REST API has always received.
std::string reference(std::string_view text) {
    // The library's default object type keeps its names sorted, so b, a, c comes out as a, b, c.
    const nlohmann::json object = {{"b", std::string(text)}, {"a", true}, {"c", 4294967295u}};
    // The replace handler is needed for the ill-formed texts below; the default one throws on
    // them.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(CompactJson, WritesTextsExactlyAsNlohmannJson) {
    // The text starting with a zero byte needs its explicit length, or it would end up empty.
    const std::string_view texts[] = {
        "",
        "plain text 12",
        "quote \" backslash \\ slash /",
        "\b\f\n\r\t",
        std::string_view("\x00\x01\x1f\x7f", 4),
        "Gr\xc3\xb6\xc3\x9f"
        "e \xe2\x82\xac \xf0\x9f\x94\xa5",
        "stray \xff byte",
        "cut \xc3",
        "cut \xe2\x82 in the middle",
        "overlong \xc0\x80",
        "surrogate \xed\xa0\x80",
        "beyond \xf4\x90\x80\x80",
        "continuation \x80\x80 alone",
    };
    for (const auto text : texts) {
        EXPECT_EQ(to_compact_json({{"c", 4294967295u}, {"b", text}, {"a", true}}), reference(text)) << text;
    }
}

TEST(CompactJson, OrdersMembersByName) {
    EXPECT_EQ(to_compact_json({{"topic", "4"}, {"name", "Door"}, {"location_custom_id", "12"}}),
              R"({"location_custom_id":"12","name":"Door","topic":"4"})");
    EXPECT_EQ(to_compact_json({{"alarm_value", false}, {"n", 0u}}), R"({"alarm_value":false,"n":0})");
}

}  // namespace
}  // namespace corvantis::restapi
