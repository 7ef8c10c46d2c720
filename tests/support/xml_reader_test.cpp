/*
 * Checks the event stream that Reader makes of an XML document by turning it into lines of text
 * and comparing these with expected ones. events_of calls next() until EndDocument or an error and
 * hands the events to render, so that most tests are one comparison of strings; an error becomes
 * the last line. Tests that look at raw text, or call next() again after an error, drive a Reader
 * themselves. Tests share no state, since readers are made anew for the documents they read.
 */
#include "support/xml_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace corvantis::xml {
namespace {

// One line per event, with attributes and text: "StartElement(r) a=[1]", "Characters[x]".
std::string render(const Event& event) {
    // The description holds the kind of event and an element's name; attributes and text are added
    // below, so that a wrong value shows in the failed comparison.
    std::string line = describe_event(event);
    if (const auto* start = std::get_if<StartElement>(&event)) {
        for (const auto& attribute : start->attributes) {
            line += " " + attribute.name + "=[" + attribute.value + "]";
        }
    }
    if (const auto* text = std::get_if<Text>(&event)) line += "[" + text->content + "]";
    return line;
}

// The events up to EndDocument, or the error text as the last line.
std::vector<std::string> events_of(Reader& reader) {
    std::vector<std::string> lines;
    // Ends only on an error or on EndDocument, so a reader that gave neither would hang the test.
    // Both ways out add a line first: the result is never empty, and callers may use back()
    // without a check.
    while (true) {
        auto event = reader.next();
        if (!event) {
            lines.push_back("error: " + event.error().text);
            return lines;
        }
        lines.push_back(render(*event));
        if (std::holds_alternative<EndDocument>(*event)) return lines;
    }
}

std::vector<std::string> events_of(std::string_view document) {
    Reader reader(document);
    return events_of(reader);
}

// The seconds that reading every event of `document` takes.
double seconds_to_read(std::string_view document) {
    // The steady clock is unaffected by changes of the system time. The span includes rendering
    // and collecting the events, not parsing alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(events_of(document).back(), "EndDocument");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(XmlReader, JoinsTrimsAndDropsText) {
    // The pieces "  a ", " b ", " c " and "d " join to "  a  b  c d ", and only the ends of the
    // whole are trimmed: the double blanks inside stay. Comments and processing instructions do
    // not split the text, and CDATA counts as text.
    EXPECT_EQ(events_of("<r>  a <!-- c --> b <![CDATA[ c ]]><?pi x?>d </r>"),
              (std::vector<std::string>{"StartElement(r)", "Characters[a  b  c d]", "EndElement(r)", "EndDocument"}));
    // Text of nothing but blanks, tabs and line ends yields no event, even when a comment stands
    // in its midst.
    EXPECT_EQ(events_of("<r>\n  <a/> \t\r\n <!-- x --> </r>"),
              (std::vector<std::string>{"StartElement(r)", "StartElement(a)", "EndElement(a)", "EndElement(r)",
                                        "EndDocument"}));
}

TEST(XmlReader, StripsPrefixesAndNamespaceDeclarations) {
    // Both xmlns declarations vanish from the attributes, x:Code becomes Code, and the value " v "
    // keeps its blanks: trimming is for text between tags.
    EXPECT_EQ(events_of(R"(<x:r xmlns:x="urn:x" xmlns="urn:d" x:Code="1" Name=" v "><x:a/></x:r>)"),
              (std::vector<std::string>{"StartElement(r) Code=[1] Name=[ v ]", "StartElement(a)", "EndElement(a)",
                                        "EndElement(r)", "EndDocument"}));
}

TEST(XmlReader, ResolvesReferencesAndInternalEntitiesWithMarkup) {
    EXPECT_EQ(events_of(R"(<r a="&lt;&#65;">&amp;&#x42;</r>)"),
              (std::vector<std::string>{"StartElement(r) a=[<A]", "Characters[&B]", "EndElement(r)", "EndDocument"}));
    // The entity is used twice, so its two elements must come out twice, as if their markup stood
    // in the document.
    EXPECT_EQ(events_of(R"(<!DOCTYPE r [<!ENTITY e "<a>x</a><b/>">]><r>&e;&e;</r>)"),
              (std::vector<std::string>{"StartElement(r)", "StartElement(a)", "Characters[x]", "EndElement(a)",
                                        "StartElement(b)", "EndElement(b)", "StartElement(a)", "Characters[x]",
                                        "EndElement(a)", "StartElement(b)", "EndElement(b)", "EndElement(r)",
                                        "EndDocument"}));
}

TEST(XmlReader, ReportsMalformedInputWithOneBasedPositions) {
    struct Case {
        std::string document;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "Syntax: 1:1 Unexpected end of stream: no root element found"},
        {"<?xml version=\"1.0\"?>\n<!-- only -->", "Syntax: 2:14 Unexpected end of stream: no root element found"},
        {"<r>\n<a>", "Syntax: 2:4 Unexpected end of stream: an element is not closed"},
        {"<r><a></r>", "Syntax: 1:9 mismatched tag"},
        {"hello", "Syntax: 1:1 syntax error"},
        {"<r>&nope;</r>", "Syntax: 1:4 undefined entity"},
        // Not standalone: expat would skip the entity silently.
        {"<!DOCTYPE r SYSTEM \"r.dtd\"><r>&nope;</r>", "Syntax: 1:31 undefined entity"},
        {"<!DOCTYPE r [<!ENTITY e SYSTEM \"/etc/hostname\">]><r>&e;</r>",
         "Syntax: 1:53 external entities are not supported"},
    };
    for (const auto& c : cases) {
        const auto events = events_of(c.document);
        EXPECT_EQ(events.back(), "error: " + c.error) << c.document;
    }
}

TEST(XmlReader, CountsColumnsInCharactersWithoutTheByteOrderMark) {
    // The explicit length is needed because the literal holds zero bytes, at the first of which
    // the string would otherwise end: 2 bytes of mark and 9 characters of 2 bytes make 20.
    const std::string utf16_le_bom = std::string("\xFF\xFE<\0r\0>\0&\0n\0o\0p\0e\0;\0", 20);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<r>\xC3\xA4&nope;</r>", "Syntax: 1:5 undefined entity"},        // ä is one column
        {"\xEF\xBB\xBF<r>&nope;</r>", "Syntax: 1:4 undefined entity"},    // UTF-8 mark
        {"\xEF\xBB\xBF<r>\xC3\xA4</x>", "Syntax: 1:7 mismatched tag"},    // both
        {"\xEF\xBB\xBF<r>\n&nope;</r>", "Syntax: 2:1 undefined entity"},  // later lines as they are
        {utf16_le_bom, "Syntax: 1:4 undefined entity"},
    };
    for (const auto& [document, error] : cases) {
        EXPECT_EQ(events_of(document).back(), "error: " + error) << document;
    }
}

TEST(XmlReader, StopsEntityExpansionBombs) {
    // e0 has 10 characters and each level repeats the one below ten times, so e7 stands for 10^8
    // characters in a document of less than 1 KB.
    std::string document = "<!DOCTYPE r [<!ENTITY e0 \"aaaaaaaaaa\">";
    for (int level = 1; level <= 7; ++level) {
        document += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int copy = 0; copy < 10; ++copy) document += "&e" + std::to_string(level - 1) + ";";
        document += "\">";
    }
    document += "]><r>&e7;</r>";
    const auto events = events_of(document);
    // Only the start and the end of the message are compared, which leaves the column open. The
    // ending also tells this limit from the reader's own cap on text, which 10^8 characters would
    // exceed too.
    EXPECT_TRUE(events.back().starts_with("error: Syntax: 1:")) << events.back();
    EXPECT_TRUE(
        events.back().ends_with("limit on input amplification factor (from DTD and "
                                "entities) breached"))
        << events.back();
}

TEST(XmlReader, RepeatsTheFirstErrorAfterwards) {
    Reader reader("<r>&nope;</r>");
    // Takes the start tag, so that the next call is the one that meets the undefined entity.
    ASSERT_TRUE(reader.next().has_value());
    const auto first = reader.next();
    ASSERT_FALSE(first.has_value());
    const auto again = reader.next();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text, first.error().text);
}

TEST(XmlReader, ReadsNothingAfterTheRootEndTag) {
    // Junk, stray brackets and an undefined entity would each be an error if the reader went on
    // after the root.
    EXPECT_EQ(events_of("<r/> junk <<< &nope;"),
              (std::vector<std::string>{"StartElement(r)", "EndElement(r)", "EndDocument"}));
}

TEST(XmlReader, JoinsTextAcrossCallbacks) {
    // Expat hands text over line by line and around references.
    std::string long_text;
    for (int line = 0; line < 3000; ++line) long_text += "line &amp; more\n";
    // The final x keeps the last line end inside the text; without it trimming would remove that
    // line end and the comparison would fail.
    const std::string document = "<r>" + long_text + "x</r>";
    Reader reader(document);
    ASSERT_TRUE(reader.next().has_value());
    const auto text = reader.next();
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(std::holds_alternative<Text>(*text));
    std::string expected;
    for (int line = 0; line < 3000; ++line) expected += "line & more\n";
    EXPECT_EQ(std::get<Text>(*text).content, expected + "x");
}

TEST(XmlReader, CapsAccumulatedText) {
    // The cap is inclusive: exactly MAX_TEXT_SIZE bytes pass, and the one more byte below fails.
    const std::string at_cap(Reader::MAX_TEXT_SIZE, 'x');
    EXPECT_EQ(events_of("<r>" + at_cap + "</r>").back(), "EndDocument");

    const auto events = events_of("<r>" + at_cap + "y</r>");
    EXPECT_TRUE(events.back().starts_with("error: Syntax: 1:"));
    EXPECT_TRUE(events.back().ends_with(" text longer than 16777216 bytes")) << events.back();
}

TEST(XmlReader, ReadsOneLongTokenInLinearTime) {
    // Read in small chunks, expat 2.5 scanned an unfinished token again per chunk: an 8 MB
    // comment took seconds, far longer than as many bytes of short lines of text.
    constexpr std::size_t size = 8 * 1024 * 1024;
    const std::string comment = "<r><!--" + std::string(size, 'c') + "--></r>";
    std::string lines = "<r>";
    while (lines.size() < size) lines += "a short line\n";
    lines += "</r>";
    // Two times from the same machine are compared instead of a fixed limit, which would depend on
    // its speed. Both documents have about 8 MB, below the cap on text, so the lines arrive as one
    // text event.
    const double lines_seconds = seconds_to_read(lines);
    const double comment_seconds = seconds_to_read(comment);
    EXPECT_LT(comment_seconds, lines_seconds)
        << comment_seconds << " s for one comment, " << lines_seconds << " s for lines of text";
}

TEST(XmlReader, HandlesDeepNestingWithoutRecursion) {
    constexpr std::size_t depth = 200000;
    std::string document;
    for (std::size_t i = 0; i < depth; ++i) document += "<a>";
    for (std::size_t i = 0; i < depth; ++i) document += "</a>";
    const auto events = events_of(document);
    // One start and one end per level plus EndDocument: 400001 events. A reader that recursed per
    // level could exhaust the stack here.
    ASSERT_EQ(events.size(), 2 * depth + 1);
    EXPECT_EQ(events.back(), "EndDocument");
}

TEST(XmlReader, ReadsUtf16WithByteOrderMark) {
    const std::string utf8 = "<r n=\"\xC3\xA4\">Z\xC3\xBC</r>";  // ä, ü
    std::string little_endian = "\xFF\xFE";
    // The std::string matters: a loop over the bare literal would also visit its terminating zero.
    // Code points below U+0100 become their own byte and a zero, so ä is E4 00 here and C3 A4 in
    // UTF-8.
    for (const char c : std::string("<r n=\"\xE4\">Z\xFC</r>")) {  // Latin-1 code points
        little_endian += c;
        little_endian += '\0';
    }
    EXPECT_EQ(events_of(little_endian), events_of(utf8));
    EXPECT_EQ(events_of(utf8)[0], "StartElement(r) n=[\xC3\xA4]");
}

}  // namespace
}  // namespace corvantis::xml
