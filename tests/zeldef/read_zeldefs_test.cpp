/*
 * Checks read_zeldefs, which turns a definitions file into a list of FileLocation records or an
 * error text. The tests write content through the fixture, or set up special files, and compare
 * the records in file order, before any merging by code. A LogCapture made ahead of the call shows
 * the second outcome: content that cannot be read or parsed is logged with the same text as the
 * returned error, while a path that is refused or cannot be opened is returned without a log line.
 */
#include "zeldef/read_zeldefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness/log_capture.hpp"
#include "zeldef/zeldef_file.hpp"

namespace corvantis::zeldef {

// GoogleTest finds these printers by the namespace of their argument, so they must stay outside
// the unnamed namespace. This one comes first because the printer for locations calls it.
void PrintTo(const FileAlarm& alarm, std::ostream* out) {
    *out << "Alarm{" << alarm.Code << ", \"" << alarm.Name << "\", " << alarm.GroupDelay << "}";
}

void PrintTo(const FileLocation& location, std::ostream* out) {
    *out << "Location{" << location.Code << ", \"" << location.Name << "\", ";
    // Alarms follow each other without a separator; the closing brace of each tells them apart.
    for (const auto& alarm : location.Alarm) PrintTo(alarm, out);
    *out << "}";
}

namespace {

using ReadZeldefs = ZeldefFileTest;
using Locations = std::vector<FileLocation>;

struct Readable {
    std::string name;
    std::string content;
    Locations expected;
};

// The error is kept without the prefix "failed to deserialize zeldefs: ", which the test adds for
// the returned text and for the log line.
struct Malformed {
    std::string name;
    std::string content;
    std::string error;
};

// A root holding `locations`, written as elements.
std::string root_with(const std::string& locations) {
    return "<Root>" + locations + "</Root>";
}

// The location around the alarms is complete and valid, so an error in a case built with this
// comes from the alarms given.
std::string location_with(const std::string& alarms) {
    return root_with("<Location><Code>12</Code><Name>Hall</Name>" + alarms + "</Location>");
}

TEST_F(ReadZeldefs, ReadsTheExampleFile) {
    const testing::LogCapture log;
    const auto locations = read_zeldefs(write_file(EXAMPLE_FILE));
    ASSERT_TRUE(locations.has_value()) << locations.error().text;
    // Door open shows the default: an alarm without a group delay gets 0. A location without
    // alarms keeps an empty list.
    EXPECT_EQ(*locations, (Locations{{12, "Hall", {{3, "Fire", 30}, {4, "Door open", 0}}}, {20, "Office", {}}}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ReadZeldefs, AcceptsTheFileShapes) {
    // The same field may be an attribute or a child element, with one difference: attribute values
    // are taken as written, so " Hall " keeps its blanks, while element text is trimmed, so "\n 3
    // \n" reads as 3. A leading plus sign is accepted in numbers. Unknown elements are skipped
    // with everything in them, even a Location or Code of their own. Duplicate codes stay separate
    // records here; text and comments between two locations do not break their run.
    const std::vector<Readable> cases = {
        {"root without locations", "<Root name=\"x\"><Other/>text</Root>", {}},
        {"self-closing root", "<Root/>", {}},
        {"fields as attributes, not trimmed",
         R"(<Root><Location Code="+12" Name=" Hall "><Alarm Code="3" Name="Fire" )"
         R"(GroupDelay="+30"/></Location></Root>)",
         {{12, " Hall ", {{3, "Fire", 30}}}}},
        {"fields in any order, elements trimmed",
         root_with("<Location><Alarm><GroupDelay> 7 </GroupDelay><Name> Fire\n</Name><Code>\n 3 "
                   "\n</Code></Alarm><Name>Hall</Name><Code> 12 </Code></Location>"),
         {{12, "Hall", {{3, "Fire", 7}}}}},
        {"largest number",
         location_with("<Alarm Code=\"4294967295\" Name=\"\"/>"),
         {{12, "Hall", {{4294967295U, "", 0}}}}},
        {"empty names",
         root_with("<Location><Code>1</Code><Name/><Alarm><Code>2</Code><Name>"
                   "  </Name></Alarm></Location>"),
         {{1, "", {{2, "", 0}}}}},
        {"unknown elements with content and text skipped",
         root_with("root text<Header><Location><Code>x</Code></Location></Header>"
                   "<Location>location text<Info a=\"1\">x<b><c/></b></Info><Code>12</Code>"
                   "<Name>Hall</Name><Alarm>alarm text<Code>3</Code><Note><Code>x</Code></Note>"
                   "<Name>Fire</Name></Alarm></Location>"),
         {{12, "Hall", {{3, "Fire", 0}}}}},
        {"comments and text inside runs",
         root_with("<Location Code=\"1\" Name=\"a\"><Alarm Code=\"1\" Name=\"x\"/> text <!-- c -->"
                   "<Alarm Code=\"2\" Name=\"y\"/></Location>\n<!-- between -->\n"
                   "<Location Code=\"2\" Name=\"b\"/>"),
         {{1, "a", {{1, "x", 0}, {2, "y", 0}}}, {2, "b", {}}}},
        {"duplicate codes kept in order",
         root_with("<Location Code=\"5\" Name=\"a\"/><Location Code=\"5\" Name=\"b\"/>"),
         {{5, "a", {}}, {5, "b", {}}}},
        {"namespace prefixes",
         R"(<z:Defs xmlns:z="urn:z"><z:Location z:Code="1"><z:Name>a</z:Name><z:Alarm>)"
         R"(<z:Code>2</z:Code><z:Name>b</z:Name></z:Alarm></z:Location></z:Defs>)",
         {{1, "a", {{2, "b", 0}}}}},
        {"CDATA, comments and references in names",
         location_with("<Alarm Code=\"1\"><Name><![CDATA[<Fire>]]> &amp; <!-- x -->smoke&#33;"
                       "</Name></Alarm>"),
         {{12, "Hall", {{1, "<Fire> & smoke!", 0}}}}},
        {"UTF-8 byte order mark",
         "\xEF\xBB\xBF<Root><Location Code=\"1\" Name=\"\xC3\xA4\"/></Root>",
         {{1, "\xC3\xA4", {}}}},
        {"ISO-8859-1 declaration",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Root><Location Code=\"1\" "
         "Name=\"\xE4\"/></Root>",
         {{1, "\xC3\xA4", {}}}},
        {"nothing after the root read",
         "<Root><Location Code=\"1\" Name=\"a\"/></Root><Location Code=\"x\"/> <<<",
         {{1, "a", {}}}},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that a line logged by one does not fail the next.
        const testing::LogCapture log;
        const auto locations = read_zeldefs(write_file(c.content));
        ASSERT_TRUE(locations.has_value()) << c.name << ": " << locations.error().text;
        EXPECT_EQ(*locations, c.expected) << c.name;
        EXPECT_TRUE(log.lines().empty()) << c.name;
    }
}

TEST_F(ReadZeldefs, ReadsUtf16) {
    const std::string utf8 = "<Root><Location Code=\"7\" Name=\"Z\xC3\xBC\"/></Root>";
    // The same characters (all below U+0100) big-endian, after a byte order mark.
    const std::string latin1 = "<Root><Location Code=\"7\" Name=\"Z\xFC\"/></Root>";
    std::string utf16 = "\xFE\xFF";
    // Big-endian puts the high byte first, and it is zero for characters below U+0100: ü becomes
    // 00 FC, where UTF-8 has C3 BC.
    for (const char c : latin1) {
        utf16 += '\0';
        utf16 += c;
    }
    const auto locations = read_zeldefs(write_file(utf16));
    ASSERT_TRUE(locations.has_value()) << locations.error().text;
    EXPECT_EQ(*locations, (Locations{{7, "Z\xC3\xBC", {}}}));
    // Both encodings must give the same records, with names in UTF-8 whatever the file used.
    EXPECT_EQ(*read_zeldefs(write_file(utf8)), *locations);
}

TEST_F(ReadZeldefs, FailsOnMalformedContentAndLogsIt) {
    // Messages that several cases share. The last one is what an element without text gives for a
    // number; since text of blanks is dropped, a blank element gives it too. An empty attribute
    // does reach the number parser and fails there with a message of its own.
    const std::string invalid_digit = "ParseIntError: invalid digit found in string";
    const std::string too_large = "ParseIntError: number too large to fit in target type";
    const std::string empty_number = "Expected token EndElement, found Characters";
    // Locations, and alarms within a location, must stand in one unbroken run: another element
    // between two of them makes the second run a duplicate field. A field given as attribute and
    // as element is a duplicate as well, even with equal values. Numbers end at 4294967295, so
    // 4294967296 is the first that is too large. Columns count from the start of the line: &fire;
    // stands behind 70 characters of markup, hence 1:71.
    const std::vector<Malformed> cases = {
        {"empty file", "", "Syntax: 1:1 Unexpected end of stream: no root element found"},
        {"binary junk", std::string("\x00\x01\xFF\xFEjunk", 8), "Syntax: 1:1 not well-formed (invalid token)"},
        {"unclosed root", "<Root><Location Code=\"1\" Name=\"a\"/>",
         "Syntax: 1:36 Unexpected end of stream: an element is not closed"},
        {"mismatched tag", "<Root>\n<Location></Locaton>", "Syntax: 2:13 mismatched tag"},
        {"undefined entity", location_with("<Alarm Code=\"1\"><Name>&fire;</Name></Alarm>"),
         "Syntax: 1:71 undefined entity"},
        {"location code missing", root_with("<Location><Name>a</Name></Location>"), "custom: missing field `Code`"},
        {"location name missing", root_with("<Location Code=\"1\"/>"), "custom: missing field `Name`"},
        {"alarm code missing", location_with("<Alarm Name=\"x\"/>"), "custom: missing field `Code`"},
        {"alarm name missing", location_with("<Alarm Code=\"1\"/>"), "custom: missing field `Name`"},
        {"code element twice", root_with("<Location><Code>1</Code><Code>1</Code></Location>"),
         "custom: duplicate field `Code`"},
        {"code as attribute and element", root_with("<Location Code=\"1\"><Code>1</Code></Location>"),
         "custom: duplicate field `Code`"},
        {"group delay twice", location_with("<Alarm GroupDelay=\"1\"><GroupDelay>2</GroupDelay></Alarm>"),
         "custom: duplicate field `GroupDelay`"},
        {"second run of locations",
         root_with("<Location Code=\"1\" Name=\"a\"/><Other/><Location Code=\"2\" Name=\"b\"/>"),
         "custom: duplicate field `Location`"},
        {"second run of alarms", location_with("<Alarm Code=\"1\" Name=\"x\"/><Note/><Alarm Code=\"2\" Name=\"y\"/>"),
         "custom: duplicate field `Alarm`"},
        {"locations as a root attribute", "<Root Location=\"1\"/>",
         "custom: invalid type: string \"1\", expected a sequence"},
        {"negative code", location_with("<Alarm><Code>-1</Code><Name>x</Name></Alarm>"), invalid_digit},
        {"blanks around an attribute code", root_with("<Location Code=\" 12 \" Name=\"a\"/>"), invalid_digit},
        {"inner blank", root_with("<Location><Code>1 2</Code></Location>"), invalid_digit},
        {"letter in group delay", location_with("<Alarm Code=\"1\" Name=\"x\" GroupDelay=\"3s\"/>"), invalid_digit},
        {"code above 4294967295", root_with("<Location Code=\"4294967296\" Name=\"a\"/>"), too_large},
        {"huge code", root_with("<Location><Code>123456789012345678901234567890</Code></Location>"), too_large},
        {"empty code attribute", root_with("<Location Code=\"\" Name=\"a\"/>"),
         "ParseIntError: cannot parse integer from empty string"},
        {"empty code element", root_with("<Location><Code/></Location>"), empty_number},
        {"blank group delay element", location_with("<Alarm><GroupDelay> \n </GroupDelay></Alarm>"), empty_number},
        {"code holding an element", root_with("<Location><Code><n>1</n></Code></Location>"),
         "Expected token Characters, found StartElement(n)"},
        {"name holding an element", location_with("<Alarm><Name><b>Fire</b></Name></Alarm>"),
         "Expected token Characters, found StartElement(b)"},
        {"text then an element", location_with("<Alarm><Code>1<x/></Code></Alarm>"),
         "Expected token EndElement, found StartElement(x)"},
    };
    for (const auto& c : cases) {
        const testing::LogCapture log;
        const auto locations = read_zeldefs(write_file(c.content));
        ASSERT_FALSE(locations.has_value()) << c.name;
        EXPECT_EQ(locations.error().text, "failed to deserialize zeldefs: " + c.error) << c.name;
        // Comparing the whole list proves that the error is logged exactly once, with the text
        // that the caller gets.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR corvantis::zeldef::zeldef - "
                                                        "failed to deserialize zeldefs: " +
                                                        c.error})
            << c.name;
    }
}

TEST_F(ReadZeldefs, SurvivesDeepNesting) {
    std::string deep;
    // The 100000 nested elements are unknown children of an alarm, so they are passed over by the
    // code that skips elements. Skipping with one call per level could exhaust the stack; the
    // alarm around them must still come out whole.
    for (int i = 0; i < 100000; ++i) deep += "<x>";
    for (int i = 0; i < 100000; ++i) deep += "</x>";
    const auto locations = read_zeldefs(write_file(location_with("<Alarm Code=\"1\" Name=\"a\">" + deep + "</Alarm>")));
    ASSERT_TRUE(locations.has_value()) << locations.error().text;
    EXPECT_EQ(*locations, (Locations{{12, "Hall", {{1, "a", 0}}}}));
}

TEST_F(ReadZeldefs, RefusesWhatIsNotARegularFileOfBoundedSize) {
    const auto fifo = path_in_folder("fifo.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opened for reading the usual way, it waits for a writer
    const auto zero = path_in_folder("zero.xml");
    // The link leads to a device that yields zeros without end, so the kind of file must be judged
    // by the target of the link, and before reading to the end.
    std::filesystem::create_symlink("/dev/zero", zero);
    const auto huge = path_in_folder("huge.xml");
    // resize_file needs an existing file, so an empty one is made first.
    std::ofstream(huge).close();
    // 67108865 bytes, one more than the limit in the message; the test further down shows that the
    // limit itself is accepted.
    std::filesystem::resize_file(huge, 64 * 1024 * 1024 + 1);  // sparse: nothing is written
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fifo, "is not a regular file (a FIFO)"},
        {zero, "is not a regular file (a character device)"},
        {huge, "is larger than the limit of 67108864 bytes"},
    };
    // One capture for all cases is enough, as none of them may log anything.
    const testing::LogCapture log;
    for (const auto& [path, error] : cases) {
        const auto locations = read_zeldefs(path);
        ASSERT_FALSE(locations.has_value()) << path;
        // These errors name the path and lack the prefix of the parse errors, because the file is
        // refused before its content is parsed.
        EXPECT_EQ(locations.error().text, "The file '" + path + "' " + error);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ReadZeldefs, ReadsAFileOfTheLargestSize) {
    std::string content = "<Root><Location Code=\"1\" Name=\"a\"/></Root>";
    // Blanks behind the root bring the file to exactly 67108864 bytes. They change nothing in the
    // result, since reading stops at the end tag of the root.
    content.resize(64 * 1024 * 1024, ' ');
    const auto locations = read_zeldefs(write_file(content));
    ASSERT_TRUE(locations.has_value()) << locations.error().text;
    EXPECT_EQ(*locations, (Locations{{1, "a", {}}}));
}

TEST_F(ReadZeldefs, LogsAFileThatCannotBeRead) {
    const testing::LogCapture log;
    // Error 5 is the I/O error of Linux. It arises while reading, after the file was opened, so it
    // carries the prefix of content errors and is logged like them.
    const std::string error = "failed to deserialize zeldefs: IO error: Input/output error (os error 5)";
    // A regular file by its kind whose first page is never mapped: reading it fails.
    const auto locations = read_zeldefs("/proc/self/mem");
    ASSERT_FALSE(locations.has_value());
    EXPECT_EQ(locations.error().text, error);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR corvantis::zeldef::zeldef - " + error});
}

TEST_F(ReadZeldefs, ReportsWhyAFileCannotBeOpenedWithoutLogging) {
    const testing::LogCapture log;
    // The two links point at each other, so opening either fails with error 40 on Linux. The
    // targets are relative to the folder of the link, and a link can be made before its target
    // exists, which the first of these lines depends on.
    std::filesystem::create_symlink("loop-b.xml", path_in_folder("loop-a.xml"));
    std::filesystem::create_symlink("loop-a.xml", path_in_folder("loop-b.xml"));
    std::filesystem::create_symlink("missing.xml", path_in_folder("dangling.xml"));
    // A link without a target and a missing parent folder read the same to the user as a missing
    // file. The empty name stands for the test folder itself, which is refused by its kind.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {path_in_folder("missing.xml"), "could not be found"},
        {path_in_folder("dangling.xml"), "could not be found"},
        {path_in_folder("missing-folder/zeldef.xml"), "could not be found"},
        {path_in_folder(""), "is not a regular file (a folder)"},
        {path_in_folder("loop-a.xml"), "could not be opened: Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& [path, reason] : cases) {
        const auto locations = read_zeldefs(path);
        ASSERT_FALSE(locations.has_value()) << path;
        EXPECT_EQ(locations.error().text, "The file '" + path + "' " + reason);
    }
    // Checked once after the loop: none of the five failures may have logged a line, so reporting
    // them is left to the caller.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace corvantis::zeldef
