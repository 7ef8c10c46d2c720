// The reading of the REST API's list replies. The expected error texts are those of serde_json
// 1.0 reading from a stream, the reader of the original service.
#include <gtest/gtest.h>

#include "restapi/category.hpp"
#include "restapi/location.hpp"

namespace corvantis::restapi {
namespace {

// An accepted body gives "no error", so a case that should have failed shows up as a plain text
// mismatch and error() is not called on a good result.
std::string locations_error(std::string_view body) {
    const auto read = read_locations(body);
    return read ? "no error" : read.error().text;
}

std::string categories_error(std::string_view body) {
    const auto read = read_categories(body);
    return read ? "no error" : read.error().text;
}

TEST(ReadLocations, ObjectForm) {
    // The second record has its members in the other order: they are matched by name, not by
    // position.
    const auto read =
        read_locations(R"({"locations":[{"custom_id":"7","name":"Hall"},{"name":"Gate","custom_id":"12"}]})");
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, (std::vector<Location>{{"7", "Hall"}, {"12", "Gate"}}));
}

TEST(ReadLocations, EmptyList) {
    const auto read = read_locations(R"({"locations":[]})");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
}

TEST(ReadLocations, ArrayFormsForRecordAndList) {
    // The outer array stands for the reply record, whose single element is the list. Within the
    // list, array and object forms may be mixed; in the array form position decides, custom_id
    // first and then name.
    const auto read = read_locations(R"([[["7","Hall"],{"custom_id":"8","name":"Yard"}]])");
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, (std::vector<Location>{{"7", "Hall"}, {"8", "Yard"}}));
    const auto mixed = read_locations(R"({"locations":[["7","Hall"]]})");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(*mixed, (std::vector<Location>{{"7", "Hall"}}));
}

TEST(ReadLocations, SkipsUnknownMembersWhateverTheirValue) {
    // The skipped values cover nested arrays and objects, null, booleans and a number with an
    // exponent. The member name_x checks that a name is compared whole and not by its beginning.
    const auto read = read_locations(
        R"({"total":2,"meta":{"page":[1,{"x":null}],"ok":true},"locations":[)"
        R"({"id":17,"custom_id":"7","name":"Hall","tags":["a",{"b":-1.5e3}],"parent":null,"name_x":"y"}]})");
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, (std::vector<Location>{{"7", "Hall"}}));
}

TEST(ReadLocations, UnknownDuplicatesAreFine) {
    // Duplicates are a fault just for members that are read; the same repetition of "name" or
    // "locations" is an error in the table further down.
    EXPECT_TRUE(read_locations(R"({"x":1,"x":2,"locations":[{"y":1,"y":2,"custom_id":"1","name":"n"}]})"));
}

TEST(ReadLocations, WhitespaceAndEscapes) {
    // The doubled backslashes leave JSON escapes in the body, while \r, \n and \t outside the
    // texts are real whitespace bytes, also allowed before and after the reply.
    const auto read = read_locations(
        " \r\n\t{ \"locations\" :\n [ { \"custom_id\" : \"7\" , \"name\" : "
        "\"H\\u00e9\\n\\\"\\/\\ud83d\\ude00\" } ] }\n ");
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].name, "H\xc3\xa9\n\"/\xf0\x9f\x98\x80");
}

TEST(ReadCategories, ObjectAndArrayForms) {
    // In the array form the order is location_custom_id, topic, name, which differs from the
    // sorted order in which to_json writes them.
    const auto read = read_categories(
        R"({"categories":[{"location_custom_id":"7","topic":"12","name":"Brand"},["7","13","Water"]]})");
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, (std::vector<Category>{{"7", "12", "Brand"}, {"7", "13", "Water"}}));
    // Both forms nest either way: here an array holds the list and an object holds the record,
    // with an unknown member skipped.
    const auto outer_array = read_categories(R"([[{"name":"n","topic":"1","location_custom_id":"2","x":[]}]])");
    ASSERT_TRUE(outer_array);
    EXPECT_EQ(*outer_array, (std::vector<Category>{{"2", "1", "n"}}));
}

// A reply body and the complete error text expected for it, place included.
struct ErrorCase {
    std::string body;
    std::string error;
};

TEST(ReadLocations, ErrorsInSerdeJsonWordsWithTheirPlace) {
    // Some places are less obvious. A duplicate is reported at the colon after the repeated name,
    // before its value is read. A surplus array element is reported where it starts, as trailing
    // characters. With the closing quote missing in "7,"name" the text read is "7," and the fault
    // shows at the n, column 32. The literal with \x01 is split in two because a hex escape would
    // otherwise take the following b as a further digit.
    const ErrorCase cases[] = {
        {"{}", "missing field `locations` at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {R"({"locations":[{"custom_id":"7"}]})", "missing field `name` at line 1 column 31"},
        {R"({"locations":[{"name":"Hall"}]})", "missing field `custom_id` at line 1 column 29"},
        {R"({"locations":[{"custom_id":"7","name":"Hall","name":"Hall"}]})",
         "duplicate field `name` at line 1 column 52"},
        {R"({"locations":[],"locations":[]})", "duplicate field `locations` at line 1 column 28"},
        {R"({"locations":[{"custom_id":5,"name":"Hall"}]})",
         "invalid type: integer `5`, expected a string at line 1 column 29"},
        {R"({"locations":[{"custom_id":-5,"name":"Hall"}]})",
         "invalid type: integer `-5`, expected a string at line 1 column 30"},
        {R"({"locations":[{"custom_id":1.5,"name":"Hall"}]})",
         "invalid type: floating point `1.5`, expected a string at line 1 column 31"},
        {R"({"locations":[{"custom_id":null,"name":"Hall"}]})",
         "invalid type: null, expected a string at line 1 column 31"},
        {R"({"locations":[{"custom_id":true,"name":"Hall"}]})",
         "invalid type: boolean `true`, expected a string at line 1 column 31"},
        {R"({"locations":[{"custom_id":{},"name":"Hall"}]})",
         "invalid type: map, expected a string at line 1 column 28"},
        {R"({"locations":[{"custom_id":["7"],"name":"Hall"}]})",
         "invalid type: sequence, expected a string at line 1 column 28"},
        {R"({"locations":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
        {R"({"locations":"all"})", "invalid type: string \"all\", expected a sequence at line 1 column 18"},
        {R"({"locations":[7]})", "invalid type: integer `7`, expected struct Location at line 1 column 16"},
        {R"({"locations":["7"]})", "invalid type: string \"7\", expected struct Location at line 1 column 17"},
        {"[]", "invalid length 0, expected struct Locations with 1 element at line 1 column 2"},
        {R"("locations")", "invalid type: string \"locations\", expected struct Locations at line 1 column 11"},
        {R"({"locations":[["7"]]})", "invalid length 1, expected struct Location with 2 elements at line 1 column 19"},
        {R"({"locations":[[]]})", "invalid length 0, expected struct Location with 2 elements at line 1 column 16"},
        {R"({"locations":[["7","Hall","extra"]]})", "trailing characters at line 1 column 27"},
        {"[[], []]", "trailing characters at line 1 column 6"},
        {R"({"locations":[]} x)", "trailing characters at line 1 column 18"},
        {R"({"locations":[]}{})", "trailing characters at line 1 column 17"},
        {R"({"locations":[])", "EOF while parsing an object at line 1 column 15"},
        {R"({"locations":[)", "EOF while parsing a list at line 1 column 14"},
        {R"({"locations")", "EOF while parsing an object at line 1 column 12"},
        {R"({"locations" []})", "expected `:` at line 1 column 14"},
        {R"({"locations":[] "x":1})", "expected `,` or `}` at line 1 column 17"},
        {R"({"locations":[{"custom_id":"7" "name":"Hall"}]})", "expected `,` or `}` at line 1 column 32"},
        {R"({"locations":[],})", "trailing comma at line 1 column 17"},
        {R"({"locations":[{"custom_id":"7","name":"Hall"},]})", "trailing comma at line 1 column 47"},
        {"{locations:[]}", "key must be a string at line 1 column 2"},
        {"{\"locations\":[{\"custom_id\":\"7\",\"name\":\"Hall\"}]}\n,", "trailing characters at line 2 column 1"},
        {"{\n  \"locations\": [\n    {\"custom_id\": \"7\",\n     \"name\": 12}\n  ]\n}",
         "invalid type: integer `12`, expected a string at line 4 column 16"},
        {"{\"locations\":[{\"custom_id\":\"a\x01"
         "b\",\"name\":\"x\"}]}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 30"},
        {R"({"locations":[{"custom_id":"\x","name":"x"}]})", "invalid escape at line 1 column 30"},
        {R"({"locations":[{"custom_id":"7,"name":"x"}]})", "expected `,` or `}` at line 1 column 32"},
        {R"({"locations":[{"custom_id":tru,"name":"x"}]})", "expected ident at line 1 column 31"},
        {R"({"locations":[{"custom_id":-,"name":"x"}]})", "invalid number at line 1 column 29"},
        {R"({"locations":[{"custom_id":01,"name":"x"}]})", "invalid number at line 1 column 29"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"\xef\xbb\xbf{\"locations\":[]}", "expected value at line 1 column 1"},
    };
    // The body is printed on failure, since the loop gives no other hint which case it was.
    for (const auto& c : cases) EXPECT_EQ(locations_error(c.body), c.error) << c.body;
}

// Quoting stops at 500 bytes of the decoded text, so a huge value cannot fill the error message,
// while the column still counts the bytes of the body as sent.
TEST(ReadLocations, ALongTextIsQuotedInPartWithItsWholeSize) {
    std::string accented;
    std::string escaped;
    // Both texts decode to the same 2000 bytes, but the escaped one takes 6000 bytes in the body.
    for (int i = 0; i < 1000; ++i) {
        accented += "\xc3\xa9";
        escaped += "\\u00e9";
    }
    // 500 bytes are 250 whole two-byte letters, so this cut does not split one.
    const std::string shown = "invalid type: string \"" + accented.substr(0, 500) + "... (cut, 2000 bytes in all)\"";
    // The column is 13 bytes for {"locations": plus 2000 for the text plus 2 quotes, 2015 in all.
    EXPECT_EQ(locations_error(R"({"locations":")" + accented + R"("})"),
              shown + ", expected a sequence at line 1 column 2015");
    // The quoted part and the size are the same as before, yet the column is 13 + 6000 + 2 = 6015.
    EXPECT_EQ(locations_error(R"({"locations":")" + escaped + R"("})"),
              shown + ", expected a sequence at line 1 column 6015");
    // Exactly 500 bytes is still quoted whole; the column is 13 + 500 + 2 = 515.
    const std::string whole(500, 't');
    EXPECT_EQ(locations_error(R"({"locations":")" + whole + R"("})"),
              "invalid type: string \"" + whole + "\", expected a sequence at line 1 column 515");
}

TEST(ReadCategories, ErrorsNameTheCategoryRecords) {
    // The last case is a valid locations reply: to this reader "locations" is an unknown member,
    // so it is skipped and the fault is the missing "categories", noticed at the closing brace.
    const ErrorCase cases[] = {
        {"{}", "missing field `categories` at line 1 column 2"},
        {R"({"categories":[{"location_custom_id":"7","topic":"12"}]})", "missing field `name` at line 1 column 54"},
        {R"({"categories":[["7","12"]]})",
         "invalid length 2, expected struct Category with 3 elements at line 1 column 25"},
        {R"({"categories":[{"location_custom_id":"7","topic":12,"name":"Brand"}]})",
         "invalid type: integer `12`, expected a string at line 1 column 52"},
        {"[]", "invalid length 0, expected struct Categories with 1 element at line 1 column 2"},
        {R"({"categories":[["7","12","Brand","x"]]})", "trailing characters at line 1 column 34"},
        {R"({"locations":[]})", "missing field `categories` at line 1 column 16"},
    };
    for (const auto& c : cases) EXPECT_EQ(categories_error(c.body), c.error) << c.body;
}

TEST(ReadLocations, NeverThrowsOnMangledInput) {
    const std::string good = R"({"x":[1,{"y":"z"}],"locations":[{"custom_id":"7","name":"H\u00e9"},["8","Yard"]]})";
    // Every prefix and every single-byte change of a good reply gives a result or an error.
    for (std::size_t i = 0; i <= good.size(); ++i) {
        const auto read = read_locations(good.substr(0, i));
        // The last byte closes the outer object, so a proper prefix is always incomplete and must
        // fail. The whole reply goes through the loop too, but its result is not checked here.
        if (i < good.size()) {
            ASSERT_FALSE(read) << good.substr(0, i);
            EXPECT_NE(read.error().text.find(" at line 1 column "), std::string::npos) << read.error().text;
        }
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        // The replacements are structural characters, parts of numbers and literals, a control
        // character and a byte that cannot occur in UTF-8. Some changes leave a readable reply,
        // such as another letter inside the skipped "z", so only the absence of an exception is
        // required.
        for (const char c : std::string("{}[],:\"\\ 0-.etx\x01\xff")) {
            std::string mangled = good;
            mangled[i] = c;
            EXPECT_NO_THROW((void)read_locations(mangled));
        }
    }
}

TEST(ReadLocations, DeepNestingInSkippedMembersIsFine) {
    // A reader that took one call per level, or had a fixed depth limit, could fail on these 10000
    // levels although the member is of no interest.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const auto read = read_locations(R"({"x":)" + deep + R"(,"locations":[]})");
    EXPECT_TRUE(read) << read.error().text;
}

// A reply body is handed back as it is read: what is read from it, and where a fault is placed,
// are the same as for the text itself, with texts and runs of lines longer than a step of that.
TEST(ReadLocations, FromABodyBufferAsFromItsText) {
    // Each run is 3 MiB, 3145728 bytes.
    const std::string long_name(3 << 20, 'n');
    const std::string lines(3 << 20, '\n');
    // The first two bodies are good, the second with an escape after the long text. The others
    // fail in different ways: a bad value after many lines, a wrong type after a long text and
    // many lines, and an end of input inside the outer object.
    const std::string bodies[] = {
        R"({"locations":[{"custom_id":"7","name":")" + long_name + R"("},)" + lines + R"(["8","Yard"]]})",
        R"({"locations":[{"name":")" + long_name + R"(\u00e9","custom_id":"7"}]})",
        lines + R"(  {"locations":[x]})",
        R"({"locations":[{"custom_id":"7","name":")" + long_name + R"("},)" + lines + R"( ["8",5]]})",
        R"({"locations":[{"custom_id":"7","name":")" + long_name + R"("}])",
    };
    for (const auto& text : bodies) {
        // The string is read first and stays whole, so it serves as the measure for the buffer and
        // for the failure message.
        const auto from_text = read_locations(text);
        // The bound is exactly the size of the text, so the append must succeed right up to it.
        BodyBuffer body(text.size());
        ASSERT_TRUE(body.append(text));
        const auto from_body = read_locations(body);
        ASSERT_EQ(from_body.has_value(), from_text.has_value()) << text.substr(0, 100);
        if (from_text) {
            // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both
            // multi-megabyte values on failure.
            EXPECT_TRUE(*from_body == *from_text);
        } else {
            EXPECT_EQ(from_body.error().text, from_text.error().text);
        }
    }
    EXPECT_EQ(locations_error(lines + R"(  {"locations":[x]})"), "expected value at line 3145729 column 17");
}

// A refused append adds nothing, not even the part that would fit: 5 + 6 bytes pass the bound of
// 10 and are dropped whole, so the next 5 still fit and fill the buffer exactly. After that a
// single byte is refused.
TEST(BodyBuffer, RefusesWhatWouldPassItsBound) {
    BodyBuffer body(10);
    EXPECT_TRUE(body.append("12345"));
    EXPECT_FALSE(body.append("123456"));
    EXPECT_TRUE(body.append("12345"));
    EXPECT_FALSE(body.append("1"));
    EXPECT_EQ(body.view(), "1234512345");
}

}  // namespace
}  // namespace corvantis::restapi
