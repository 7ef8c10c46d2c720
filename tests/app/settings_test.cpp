/*
 * Tests how the settings document becomes four strings, and how a relative definitions path is
 * made absolute. Two tables drive the parser: one of accepted forms with the expected values, one
 * of broken documents with the exact error text. Further tests parse the example file in the
 * source tree and make sure that parsing writes nothing to the log, where the token could show up.
 * The parser takes the document as text, so the tables need no files.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/log_capture.hpp"

namespace corvantis::app {
namespace {

// `name` describes the case and goes into the failure message, since the documents are too long to
// tell apart there.
struct Parsed {
    std::string name;
    std::string document;
    Settings expected;
};

struct Rejected {
    std::string name;
    std::string document;
    std::string error;
};

// Members are given by position: address, URL, token, file. Two swapped strings would still
// compile.
const Settings EXAMPLE{"127.0.0.1:5000", "http://127.0.0.1:8080", "example-token", "zeldef.xml"};

// Compares member by member, so that a failure shows which setting differs.
void expect_settings(const Settings& actual, const Settings& expected, const std::string& name) {
    EXPECT_EQ(actual.ServerAddress, expected.ServerAddress) << name;
    EXPECT_EQ(actual.RestApiUrl, expected.RestApiUrl) << name;
    EXPECT_EQ(actual.BearerToken, expected.BearerToken) << name;
    EXPECT_EQ(actual.ZelFile, expected.ZelFile) << name;
}

TEST(ParseSettings, AcceptsTheFileForms) {
    const std::vector<Parsed> cases = {
        {"all as root attributes",
         R"(<Settings ServerAddress="127.0.0.1:5000" RestApiUrl="http://127.0.0.1:8080" )"
         R"(BearerToken="example-token" ZelFile="zeldef.xml"/>)",
         EXAMPLE},
        {"elements in reverse order after a prolog",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- settings -->\n"
         "<?app x?>\n<Config>\n  <ZelFile>zeldef.xml</ZelFile>\n"
         "  <BearerToken>example-token</BearerToken>\n"
         "  <RestApiUrl>http://127.0.0.1:8080</RestApiUrl>\n"
         "  <ServerAddress>127.0.0.1:5000</ServerAddress>\n</Config>",
         EXAMPLE},
        {"attributes and elements mixed",
         R"(<a ZelFile="zeldef.xml" ServerAddress="127.0.0.1:5000"><BearerToken>example-token)"
         R"(</BearerToken><RestApiUrl>http://127.0.0.1:8080</RestApiUrl></a>)",
         EXAMPLE},
        {"element values trimmed, attribute values not",
         "<a ServerAddress=\" 127.0.0.1:5000 \">\n  <RestApiUrl>\n    http://127.0.0.1:8080\n"
         "  </RestApiUrl>\n  <BearerToken>\n\t\texample-token\n\t</BearerToken>\n"
         "  <ZelFile> zeldef.xml </ZelFile>\n</a>",
         {" 127.0.0.1:5000 ", "http://127.0.0.1:8080", "example-token", "zeldef.xml"}},
        {"empty values",
         "<a ServerAddress=\"\"><RestApiUrl/><BearerToken>  \n </BearerToken>"
         "<ZelFile></ZelFile></a>",
         {"", "", "", ""}},
        {"CDATA, references and comments inside values",
         "<a><ServerAddress>127.0.0.1<!-- host -->:5000</ServerAddress>"
         "<RestApiUrl><![CDATA[http://127.0.0.1:8080]]></RestApiUrl>"
         "<BearerToken>a&amp;b&#x3C;c</BearerToken><ZelFile>&quot;z&quot;</ZelFile></a>",
         {"127.0.0.1:5000", "http://127.0.0.1:8080", "a&b<c", "\"z\""}},
        {"other attributes, elements with content and root text skipped",
         R"(<a version="2" serveraddress="x">text<Other><ServerAddress>nested</ServerAddress>)"
         R"(<x><y/></x></Other>more text<ServerAddress>127.0.0.1:5000</ServerAddress>)"
         R"(<RestApiUrl>http://127.0.0.1:8080</RestApiUrl><Extra a="1">x<b/>y</Extra>)"
         R"(<BearerToken>example-token</BearerToken><ZelFile>zeldef.xml</ZelFile></a>)",
         EXAMPLE},
        {"namespace prefixes ignored",
         R"(<s:a xmlns:s="urn:s" s:ServerAddress="127.0.0.1:5000">)"
         R"(<s:RestApiUrl>http://127.0.0.1:8080</s:RestApiUrl><BearerToken>example-token)"
         R"(</BearerToken><s:ZelFile>zeldef.xml</s:ZelFile></s:a>)",
         EXAMPLE},
        {"nothing after the root read",
         R"(<a ServerAddress="127.0.0.1:5000" RestApiUrl="http://127.0.0.1:8080" )"
         R"(BearerToken="example-token" ZelFile="zeldef.xml"/><b ServerAddress="x"/> <<)",
         EXAMPLE},
    };
    for (const auto& c : cases) {
        const auto settings = parse_settings(c.document);
        // The message is evaluated only on failure, and so error() is never called on a result
        // that holds settings.
        ASSERT_TRUE(settings.has_value()) << c.name << ": " << settings.error().text;
        expect_settings(*settings, c.expected, c.name);
    }
}

TEST(ParseSettings, RejectsBrokenFiles) {
    // Positions are line:column, counted from 1. The unclosed root is 21 characters long, so its
    // end is reported at 1:22; the mismatched tag is reported at its name, after the "</" in
    // columns 11 and 12. Missing keys are found after reading, in a fixed order: RestApiUrl is
    // named though ZelFile is missing too. A duplicate is found while reading and so wins over
    // missing keys. The CR and LF are written as character references because XML turns literal
    // line breaks in an attribute into spaces.
    const std::vector<Rejected> cases = {
        {"empty file", "", "Syntax: 1:1 Unexpected end of stream: no root element found"},
        {"only a prolog", "<?xml version=\"1.0\"?>\n", "Syntax: 2:1 Unexpected end of stream: no root element found"},
        {"unclosed root", "<a ServerAddress=\"x\">", "Syntax: 1:22 Unexpected end of stream: an element is not closed"},
        {"mismatched tag", "<a>\n<ZelFile>x</Zelfile></a>", "Syntax: 2:13 mismatched tag"},
        {"key in another case", R"(<a serveraddress="127.0.0.1:5000" RestApiUrl="u" BearerToken="t" ZelFile="z"/>)",
         "custom: missing field `ServerAddress`"},
        {"first missing key reported", "<a><BearerToken>t</BearerToken><ServerAddress>s</ServerAddress></a>",
         "custom: missing field `RestApiUrl`"},
        {"key as attribute and element", R"(<a ServerAddress="s"><ServerAddress>s</ServerAddress></a>)",
         "custom: duplicate field `ServerAddress`"},
        {"key element twice, the second one empty", "<a><ZelFile>z</ZelFile><ZelFile/></a>",
         "custom: duplicate field `ZelFile`"},
        {"key element holding an element", "<a><BearerToken><secret>t</secret></BearerToken></a>",
         "Expected token Characters, found StartElement(secret)"},
        {"key element with text then an element", "<a><BearerToken>t<more/></BearerToken></a>",
         "Expected token EndElement, found StartElement(more)"},
        {"undefined entity", "<a><ZelFile>&home;/zeldef.xml</ZelFile></a>", "Syntax: 1:13 undefined entity"},
        {"token with CR LF: another header",
         R"(<a ServerAddress="s" RestApiUrl="u" ZelFile="z" )"
         R"(BearerToken="t&#13;&#10;X-Admin: 1"/>)",
         "BearerToken holds a control character"},
        {"token with a tab inside",
         "<a ServerAddress=\"s\" RestApiUrl=\"u\" ZelFile=\"z\"><BearerToken>to\tken"
         "</BearerToken></a>",
         "BearerToken holds a control character"},
        {"token with DEL", "<a ServerAddress=\"s\" RestApiUrl=\"u\" ZelFile=\"z\" BearerToken=\"t\x7F\"/>",
         "BearerToken holds a control character"},
    };
    for (const auto& c : cases) {
        const auto settings = parse_settings(c.document);
        ASSERT_FALSE(settings.has_value()) << c.name;
        // The whole text is compared, so rewording an error in the parser means changing this
        // table as well.
        EXPECT_EQ(settings.error().text, c.error) << c.name;
    }
}

TEST(ParseSettings, ParsesTheShippedExample) {
    // Found through the source folder, so the test does not depend on where it is started. If the
    // file cannot be opened, the text stays empty and the parse below fails for want of a root
    // element.
    std::ifstream file(std::filesystem::path(CORVANTIS_SOURCE_DIR) / "examples/settings.xml");
    std::stringstream text;
    text << file.rdbuf();
    const auto settings = parse_settings(text.str());
    ASSERT_TRUE(settings.has_value()) << settings.error().text;
    expect_settings(*settings, {"127.0.0.1:5000", "http://127.0.0.1:8080", "example-token", "examples/zeldef.xml"},
                    "examples/settings.xml");
}

TEST(ParseSettings, NeverLogsTheToken) {
    // Has to exist before the first parse, or lines logged by it would be missed.
    const testing::LogCapture log;
    ASSERT_TRUE(parse_settings(R"(<a ServerAddress="s" RestApiUrl="u" BearerToken="secret-token" )"
                               R"(ZelFile="z"/>)")
                    .has_value());
    // The element repeats the key of the attribute, so this parse fails after the token has been
    // read, when an error message could have quoted it.
    ASSERT_FALSE(parse_settings(R"(<a BearerToken="secret-token"><BearerToken/></a>)").has_value());
    EXPECT_TRUE(log.lines().empty());
}

TEST(AbsoluteZelFile, TakesARelativePathFromTheWorkingFolderAndLeavesTheRestAlone) {
    // Asked for at run time, so the expected paths hold in whatever folder the tests start.
    const std::string working = std::filesystem::current_path().string();
    struct Case {
        std::string zel_file;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"zeldef.xml", working + "/zeldef.xml"},
        {"conf/zeldef.xml", working + "/conf/zeldef.xml"},
        {"/etc/corvantis/zeldef.xml", "/etc/corvantis/zeldef.xml"},
        {"", ""},  // nothing to name: the watch reports it
    };
    // An empty name must stay empty; joined to the working folder it would name the folder itself.
    for (const auto& c : cases) EXPECT_EQ(absolute_zel_file(c.zel_file), c.expected) << c.zel_file;
}

}  // namespace
}  // namespace corvantis::app
