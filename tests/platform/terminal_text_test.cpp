// The one cleaner of outside text for terminals and logs: what it escapes,
// what it keeps, and how it bounds a message.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal_text.h"

namespace {

using TolvPlatform::BoundedText;
using TolvPlatform::Excerpt;
using TolvPlatform::ExcerptArguments;
using TolvPlatform::MessageLine;
using TolvPlatform::TerminalLine;

TEST(TerminalText, ControlsOfBothSetsAreEscapedAndTextIsKept) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"plain", "name.json: ok", "name.json: ok"},
        {"line ends and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        {"C0 escape and DEL", "\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
        {"C1 CSI as a byte (8-bit terminal)",
         "x\x9b"
         "31m",
         "x\\x9b31m"},
        {"C1 as UTF-8 U+009B and U+0085",
         "\xc2\x9b"
         "2J\xc2\x85",
         "\\u009b2J\\u0085"},
        {"every C1 byte edge", "\x80\x9f", "\\x80\\x9f"},
        {"Latin-1 and UTF-8 text stays", "caf\xe9 caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xe9 caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a 0x9B inside a UTF-8 character stays", "\xc4\x9b", "\xc4\x9b"},
        {"a cut UTF-8 character", "\xe2\x82", "\xe2\\x82"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases) EXPECT_EQ(TerminalLine(c.in), c.out) << c.what;
}

// The limit counts the bytes kept, not the note added after them. In the e-acute case the text has
// 12 bytes and the tenth is the first half of the character, so the cut moves back to 9 and 3 are
// reported as left out.
TEST(TerminalText, AMessageIsBoundedAtACharacterBoundary) {
    EXPECT_EQ(BoundedText("short", 10), "short");
    EXPECT_EQ(BoundedText("0123456789abc", 10), "0123456789... (3 more bytes)");
    // Never inside the two bytes of an e-acute.
    EXPECT_EQ(BoundedText("123456789\xc3\xa9z", 10), "123456789... (3 more bytes)");
    const std::string huge(10 * 1024 * 1024, '"');
    const std::string line = MessageLine("file.json: bad token " + huge);
    // The 64 bytes are room for what is added to the kept text, such as the note of how much was
    // cut.
    EXPECT_LT(line.size(), TolvPlatform::kMessageBytes + 64);
    EXPECT_NE(line.find("more bytes)"), std::string::npos);
}

TEST(TerminalText, BadInputIsQuotedAsAShortExcerptWithItsPlace) {
    const std::string forty(40, 'a');
    // The limit is 40 bytes, and length and place appear only when something was cut. With 39
    // letters before a two-byte character, the cut falls at 39 and the length given is 39 + 2 + 4
    // = 45. A quote of '\0' means no quotation marks, and an empty place leaves only the length.
    struct Case {
        const char* what;
        std::string text, place;
        char quote;
        std::string out;
    } cases[] = {
        {"short, whole", "--nmae", "argument 2", '\'', "'--nmae'"},
        {"exactly the limit, whole", forty, "argument 2", '\'', "'" + forty + "'"},
        {"one more: cut, with length and place", forty + "b", "argument 2", '\'',
         "'" + forty + "...' (41 bytes, argument 2)"},
        {"huge, no place", std::string(10 * 1024 * 1024, 'x'), "", '"',
         "\"" + std::string(40, 'x') + "...\" (10485760 bytes)"},
        {"never inside a character", std::string(39, 'c') + "\xc3\xa9tail", "line 3, column 9", '\0',
         std::string(39, 'c') + "... (45 bytes, line 3, column 9)"},
        {"empty", "", "argument 1", '\'', "''"},
    };
    for (const Case& c : cases) EXPECT_EQ(Excerpt(c.text, c.place, c.quote), c.out) << c.what;
}

TEST(TerminalText, AParsersMessageQuotesLongArgumentsOnlyInPart) {
    const std::string huge(5000, 'h'), value(300, 'v');
    const std::string json = "--json=" + value;
    // The argument numbers in the expected texts are indexes into this array: huge is 2 and json
    // is 3.
    const char* argv[] = {"tolv", "show", huge.c_str(), json.c_str()};
    // An option's value is recognised without its name, so it is cut with its own 300 bytes.
    // Quoted whole, the option has 7 + 300 = 307 bytes, and its first 40 are "--json=" and 33
    // letters.
    struct Case {
        const char* what;
        std::string message, out;
    } cases[] = {
        {"short words stay", "unknown option: show", "unknown option: show"},
        {"a long argument, each time it is quoted", "bad: " + huge + " and " + huge,
         "bad: " + std::string(40, 'h') + "... (5000 bytes, argument 2) and " + std::string(40, 'h') +
             "... (5000 bytes, argument 2)"},
        {"an option's value on its own", "could not convert: --json = " + value,
         "could not convert: --json = " + std::string(40, 'v') + "... (300 bytes, argument 3)"},
        {"the whole option", "not expected: " + json,
         "not expected: --json=" + std::string(33, 'v') + "... (307 bytes, argument 3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExcerptArguments(c.message, 4, argv), c.out) << c.what;
}

}  // namespace
