/*
 * Checks decode_message from the raw bytes of a segment to either a PoMessage, holding an Alarm or
 * a Watchdog, or a MessageDecodeError. The tables of segments go through expect_decodes, which
 * compares whole results and prints both sides on a mismatch. Alarm text comes in as one byte per
 * character and is kept as UTF-8, so two tests use iconv as a second opinion on that conversion.
 * The others fix the error texts, the reply bytes and the printed form of an Alarm.
 */
#include "service/po_message.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace corvantis::service {
namespace {

using namespace std::string_literals;
using namespace std::string_literals;
using Decoded = std::expected<PoMessage, MessageDecodeError>;

// The Alarm is wrapped into the variant and the expected on return, so a table row can be compared
// directly with what decode_message gives.
Decoded alarm(std::uint32_t location, std::uint32_t category, AlarmKind kind, std::string text) {
    return Alarm{location, category, kind, std::move(text)};
}
const Decoded watchdog = Watchdog{};
const Decoded invalid_input = std::unexpected(MessageDecodeError::InvalidInput);
const Decoded alarm_error = std::unexpected(MessageDecodeError::AlarmDecode);
const Decoded watchdog_error = std::unexpected(MessageDecodeError::WatchdogDecode);

// The error case has to come first, because dereferencing an expected that holds no value is
// undefined.
std::string describe_result(const Decoded& d) {
    if (!d) return std::string(message_text(d.error()));
    if (const auto* a = std::get_if<Alarm>(&*d)) return diag::to_string(*a);
    return "Watchdog";
}

struct Case {
    std::string segment;
    Decoded expected;
};

void expect_decodes(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const Decoded actual = decode_message(c.segment);
        EXPECT_EQ(actual, c.expected) << "segment: \"" << diag::escape_text(c.segment)
                                      << "\"\n  got: " << describe_result(actual)
                                      << "\n  expected: " << describe_result(c.expected);
    }
}

// Only the start of the segment picks the decoder, and what follows the matched letters does not
// matter here: RCVALARMS still counts as an alarm and WDX as a watchdog. A leading blank or line
// feed, or lower case, matches neither.
TEST(DecodeMessage, ClassifiesByExactLeadingBytes) {
    expect_decodes({
        {"", invalid_input},
        {"[ZEL W", invalid_input},
        {" [ZEL WD 5", invalid_input},
        {"[zel wd 5", invalid_input},
        {"\n[ZEL WD 5", invalid_input},  // a peer ending lines with CR LF
        {"[ZEL RC", invalid_input},
        {"[ZEL RCVALAR,1,2,T", invalid_input},
        {"hello world", invalid_input},
        {"[ZEL WDX 5", watchdog},
        {"[ZEL RCVALARMS,1,2,T", alarm(1, 2, AlarmKind::Active, "")},
    });
}

// The number is the piece after the second blank and must be numeric to its end, so "5]" and "5\t"
// fail while " extra" is a further piece and ignored. One plus sign and leading zeros are
// accepted. Two blanks in a row leave an empty piece, which fails. 4294967295 is the largest value
// taken; one more no longer fits 32 bits.
TEST(DecodeMessage, Watchdog) {
    expect_decodes({
        {"[ZEL WD 5", watchdog},
        {"[ZEL WD 0", watchdog},
        {"[ZEL WD +05 extra", watchdog},
        {"[ZEL WD 4294967295", watchdog},
        {"[ZEL WD 007 a b c", watchdog},
        {"[ZEL WD", watchdog_error},
        {"[ZEL WD5", watchdog_error},
        {"[ZEL WD ", watchdog_error},
        {"[ZEL WD 5]", watchdog_error},
        {"[ZEL WD  5", watchdog_error},
        {"[ZEL WD 4294967296", watchdog_error},
        {"[ZEL WD -5", watchdog_error},
        {"[ZEL WD +", watchdog_error},
        {"[ZEL WD ++5", watchdog_error},
        {"[ZEL WD 5\t", watchdog_error},
        {"[ZEL WD 5\n", watchdog_error},
    });
}

// Fields are split at commas, and the text is whatever follows the fifth one, joined with its
// commas gone: "a,b,,c" becomes "abc". One bracket at the very end is dropped, so "a]]" keeps its
// first. The fifth field, x here, leaves no trace in the result.
TEST(DecodeMessage, Alarm) {
    using enum AlarmKind;
    // Each byte from 0x80 up becomes a character of its own: E9 turns into the UTF-8 bytes C3 A9,
    // and input that already is C3 A9 turns into two characters. The s suffix keeps the text after
    // the NUL, which a plain literal would lose.
    expect_decodes({
        {"[ZEL RCVALARM,12,3,T,x,Fire]", alarm(12, 3, Active, "Fire")},
        {"[ZEL RCVALARM,12,3,T,x,Fire, floor 2]", alarm(12, 3, Active, "Fire floor 2")},
        {"[ZEL RCVALARM,12,3,A,x,Fire]", alarm(12, 3, General, "Fire")},
        {"[ZEL RCVALARM,12,3,R,x,Fire]", alarm(12, 3, Recover, "Fire")},
        {"[ZEL RCVALARM,12,3,Trouble,x,Fire]", alarm(12, 3, Active, "Fire")},
        {"[ZEL RCVALARM,12,3,T,x]", alarm(12, 3, Active, "")},
        {"[ZEL RCVALARM,12,3,T]", alarm(12, 3, Active, "")},
        {"[ZEL RCVALARM,12,3,A]", alarm(12, 3, General, "")},
        {"[ZEL RCVALARM,12,3,T,", alarm(12, 3, Active, "")},
        {"[ZEL RCVALARM,12,3,T,x,]", alarm(12, 3, Active, "")},
        {"[ZEL RCVALARM,12,3,T,x,,,]", alarm(12, 3, Active, "")},
        {"[ZEL RCVALARM,12,3,T,x,a]]", alarm(12, 3, Active, "a]")},
        {"[ZEL RCVALARM,12,3,T,x,no bracket", alarm(12, 3, Active, "no bracket")},
        {"[ZEL RCVALARM,12,3,T,x,a,b,,c]", alarm(12, 3, Active, "abc")},
        {"[ZEL RCVALARM,12,3,T,x,] inside", alarm(12, 3, Active, "] inside")},
        {"[ZEL RCVALARM,12,3,T,x, tab\there ]", alarm(12, 3, Active, " tab\there ")},
        {"[ZEL RCVALARM,+012,0003,T,x,a]", alarm(12, 3, Active, "a")},
        {"[ZEL RCVALARM,4294967295,0,T,x,a]", alarm(4294967295, 0, Active, "a")},
        {"[ZEL RCVALARM,1,2,T,x,caf\xE9]", alarm(1, 2, Active, "caf\u00e9")},
        {"[ZEL RCVALARM,1,2,T,x,caf\xC3\xA9]", alarm(1, 2, Active, "caf\u00c3\u00a9")},
        {"[ZEL RCVALARM,1,2,T,x,a\0b]"s, alarm(1, 2, Active, "a\0b"s)},
    });
}

// Location, category and kind must be present, while the fields after them may be missing. An id
// takes no blank, minus sign, hexadecimal form or value above 4294967295, and the kind letter is
// case-sensitive.
TEST(DecodeMessage, AlarmErrors) {
    expect_decodes({
        {"[ZEL RCVALARM", alarm_error},
        {"[ZEL RCVALARM,12", alarm_error},
        {"[ZEL RCVALARM,12,3", alarm_error},
        {"[ZEL RCVALARM,12,3]", alarm_error},
        {"[ZEL RCVALARM,12,3,", alarm_error},
        {"[ZEL RCVALARM,12,,T", alarm_error},
        {"[ZEL RCVALARM,,3,T", alarm_error},
        {"[ZEL RCVALARM,-1,3,T", alarm_error},
        {"[ZEL RCVALARM,12,-3,T", alarm_error},
        {"[ZEL RCVALARM,4294967296,3,T", alarm_error},
        {"[ZEL RCVALARM,12,99999999999999999999,T", alarm_error},
        {"[ZEL RCVALARM, 12,3,T", alarm_error},
        {"[ZEL RCVALARM,12 ,3,T", alarm_error},
        {"[ZEL RCVALARM,0x1,3,T", alarm_error},
        {"[ZEL RCVALARM,12,3,r,x,a]", alarm_error},
        {"[ZEL RCVALARM,12,3,a,x,a]", alarm_error},
        {"[ZEL RCVALARM,12,3,t,x,a]", alarm_error},
        {"[ZEL RCVALARM,12,3,X,x,a]", alarm_error},
        {"[ZEL RCVALARM,12,3, T,x,a]", alarm_error},
        {"[ZEL RCVALARM,12,3,,x,a]", alarm_error},
    });
}

TEST(DecodeMessage, ErrorTexts) {
    EXPECT_EQ(message_text(MessageDecodeError::AlarmDecode), "Failed to decode alarm: AlarmDecodeError");
    EXPECT_EQ(message_text(MessageDecodeError::WatchdogDecode), "Failed to decode watchdog: WatchdogDecodeError");
    EXPECT_EQ(message_text(MessageDecodeError::InvalidInput), "Received invalid input");
}

// The explicit lengths 3 and 6 take in the closing carriage return, so a line feed or NUL after it
// would fail the comparison.
TEST(DecodeMessage, RepliesAreTheExactBytes) {
    EXPECT_EQ(OK_REPLY, std::string_view("\x4F\x4B\x0D", 3));
    EXPECT_EQ(ERROR_REPLY, std::string_view("\x45\x52\x52\x4F\x52\x0D", 6));
}

// An independent converter, glibc's iconv; nullopt when the text does not convert.
std::optional<std::string> convert(std::string_view text, const char* from, const char* to) {
    // iconv_open takes the target encoding first, the reverse of this function's order.
    const iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(text);
    // Latin-1 to UTF-8 at most doubles the length and the other direction never grows it, so iconv
    // cannot run out of room.
    std::string out(text.size() * 4, '\0');
    char* in_ptr = in.data();
    char* out_ptr = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    const std::size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) return std::nullopt;
    // iconv counts out_left down as it writes. For the four bytes "caf\xE9" 16 are reserved and 11
    // stay unused, which leaves a result of 5.
    out.resize(out.size() - out_left);
    return out;
}

// Every byte value, replacing or inserted before each byte of a valid message, gives a result
// without faulting, and any alarm text is valid UTF-8 made only of U+0000..U+00FF.
TEST(DecodeMessage, AnyByteInAnyPositionIsSafe) {
    for (const std::string sample : {"[ZEL RCVALARM,12,3,T,x,Fire]", "[ZEL WD 5 x"}) {
        // The loop runs one past the last byte. There only the insertion has an effect, by
        // appending, and the replaced copy equals the sample.
        for (std::size_t pos = 0; pos <= sample.size(); ++pos) {
            for (int value = 0; value <= 0xFF; ++value) {
                std::string replaced = sample;
                if (pos < sample.size()) replaced[pos] = static_cast<char>(value);
                std::string inserted = sample;
                inserted.insert(pos, 1, static_cast<char>(value));
                for (const auto& segment : {replaced, inserted}) {
                    const auto decoded = decode_message(segment);
                    // Errors and watchdogs carry no text to check; for them it is enough that the
                    // call returned.
                    if (!decoded || !std::holds_alternative<Alarm>(*decoded)) continue;
                    EXPECT_TRUE(convert(std::get<Alarm>(*decoded).message, "UTF-8", "ISO-8859-1"))
                        << diag::escape_text(segment);
                }
            }
        }
    }
}

TEST(DecodeMessage, ArbitraryTextBytesSurviveAsLatin1) {
    std::string text;
    for (int value = 0; value <= 0xFF; ++value) {
        // Commas are left out because the decoder takes them as separators and drops them from the
        // text.
        if (value != ',') text += static_cast<char>(value);
    }
    // The text ends with byte FF, so the bracket added here is the one removed and the ] in the
    // middle survives. Of the 255 bytes, 127 are ASCII and stay single while 128 double, giving
    // 383 bytes of UTF-8.
    const auto decoded = decode_message("[ZEL RCVALARM,1,2,A,x," + text + "]");
    ASSERT_TRUE(decoded);
    const auto expected = convert(text, "ISO-8859-1", "UTF-8");
    ASSERT_TRUE(expected);
    EXPECT_EQ(std::get<Alarm>(*decoded).message, *expected);
}

// Quotes in the message are escaped, and the multi-line form puts a comma after the last field
// where the single-line form has none.
TEST(AlarmForm, SingleAndMultiLine) {
    const Alarm fire{12, 3, AlarmKind::Active, "Fire \"1\""};
    EXPECT_EQ(diag::to_string(fire),
              "Alarm { location_id: 12, category_id: 3, alarm_kind: Active, message: \"Fire "
              "\\\"1\\\"\" }");
    EXPECT_EQ(diag::to_multiline(Alarm{1, 2, AlarmKind::Recover, ""}),
              "Alarm {\n"
              "    location_id: 1,\n"
              "    category_id: 2,\n"
              "    alarm_kind: Recover,\n"
              "    message: \"\",\n"
              "}");
    EXPECT_EQ(diag::to_string(AlarmKind::General), "General");
}

}  // namespace
}  // namespace corvantis::service
